#pragma once

// Cluster nodes and their pinned SSH host keys.

#include "desktop/ipc/command.hpp"

namespace brindlecrest::desktop::commands {

extern const ipc::CommandEntry kListClusterNodes;
extern const ipc::CommandEntry kAddClusterNode;
extern const ipc::CommandEntry kRemoveClusterNode;
extern const ipc::CommandEntry kProbeHostKey;
extern const ipc::CommandEntry kConfirmHostKey;

}  // namespace brindlecrest::desktop::commands
