#pragma once

// The input synchronizer.

#include "desktop/ipc/command.hpp"

namespace brindlecrest::desktop::commands {

extern const ipc::CommandEntry kStartSynchronizer;
extern const ipc::CommandEntry kStopSynchronizer;
extern const ipc::CommandEntry kAddSynchronizerSlaves;
extern const ipc::CommandEntry kRemoveSynchronizerSlaves;
extern const ipc::CommandEntry kGetSynchronizerTelemetry;

}  // namespace brindlecrest::desktop::commands
