#pragma once

// The tool server for outside assistants.

#include "desktop/ipc/command.hpp"

namespace brindlecrest::desktop::commands {

extern const ipc::CommandEntry kGetMcpServerStatus;
extern const ipc::CommandEntry kSetMcpServerEnabled;
extern const ipc::CommandEntry kGetMcpCapabilities;
extern const ipc::CommandEntry kTestMcpPing;

}  // namespace brindlecrest::desktop::commands
