#pragma once

// Signing in to the maker's web service.

#include "desktop/ipc/command.hpp"

namespace brindlecrest::desktop::commands {

extern const ipc::CommandEntry kAuthGetState;
extern const ipc::CommandEntry kCmdAuthStartLogin;
extern const ipc::CommandEntry kAuthCancelLogin;
extern const ipc::CommandEntry kAuthLogout;
extern const ipc::CommandEntry kAuthRestoreSession;

}  // namespace brindlecrest::desktop::commands
