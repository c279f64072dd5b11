#pragma once

// The inspector: inspect mode, the highlight of a selector, and the check and repair of a
// stored target on a running profile's page.

#include "desktop/ipc/command.hpp"

namespace brindlecrest::desktop::commands {

extern const ipc::CommandEntry kStartInspector;
extern const ipc::CommandEntry kStopInspector;
extern const ipc::CommandEntry kTestHighlightSelector;
extern const ipc::CommandEntry kValidateTargetSelector;
extern const ipc::CommandEntry kRepairTargetSelector;

}  // namespace brindlecrest::desktop::commands
