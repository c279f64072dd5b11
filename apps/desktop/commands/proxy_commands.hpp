#pragma once

// Proxy tests and the saved proxy library.

#include "desktop/ipc/command.hpp"

namespace brindlecrest::desktop::commands {

extern const ipc::CommandEntry kTestProxy;
extern const ipc::CommandEntry kBatchTestProxies;
extern const ipc::CommandEntry kListSavedProxies;
extern const ipc::CommandEntry kSaveProxies;
extern const ipc::CommandEntry kUpdateSavedProxy;
extern const ipc::CommandEntry kDeleteSavedProxies;
extern const ipc::CommandEntry kTestSavedProxies;
extern const ipc::CommandEntry kAssignSavedProxy;

}  // namespace brindlecrest::desktop::commands
