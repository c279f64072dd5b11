#pragma once

// Starting and stopping profiles, singly and in batches.

#include "desktop/ipc/command.hpp"

namespace brindlecrest::desktop::commands {

extern const ipc::CommandEntry kStartProfile;
extern const ipc::CommandEntry kStopProfile;
extern const ipc::CommandEntry kStopAllProfiles;
extern const ipc::CommandEntry kBatchNavigate;
extern const ipc::CommandEntry kBatchExecuteMacro;

}  // namespace brindlecrest::desktop::commands
