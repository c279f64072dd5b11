#pragma once

// What is kept across an update restart.

#include "desktop/ipc/command.hpp"

namespace brindlecrest::desktop::commands {

extern const ipc::CommandEntry kWriteUpdateRestoreState;
extern const ipc::CommandEntry kTakeUpdateRestoreState;
extern const ipc::CommandEntry kGetUpdateRestartInventory;
extern const ipc::CommandEntry kPrepareUpdateRestart;
extern const ipc::CommandEntry kDeleteUpdateRestoreState;

}  // namespace brindlecrest::desktop::commands
