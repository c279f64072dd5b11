#pragma once

// Stored workflows, their packages and their runs.

#include "desktop/ipc/command.hpp"

namespace brindlecrest::desktop::commands {

extern const ipc::CommandEntry kSaveWorkflow;
extern const ipc::CommandEntry kGetWorkflow;
extern const ipc::CommandEntry kListWorkflows;
extern const ipc::CommandEntry kDeleteWorkflow;
extern const ipc::CommandEntry kExecuteWorkflow;
extern const ipc::CommandEntry kExportWorkflowPackage;
extern const ipc::CommandEntry kImportWorkflowPackage;
extern const ipc::CommandEntry kValidateWorkflow;
extern const ipc::CommandEntry kGetRunSummary;
extern const ipc::CommandEntry kCancelRun;
extern const ipc::CommandEntry kGetRunEvents;
extern const ipc::CommandEntry kListActiveRuns;

}  // namespace brindlecrest::desktop::commands
