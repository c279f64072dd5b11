#include "desktop/commands/table.hpp"

#include "desktop/commands/profile_commands.hpp"
#include "desktop/commands/runtime_commands.hpp"
#include "desktop/commands/proxy_commands.hpp"
#include "desktop/commands/system_commands.hpp"
#include "desktop/commands/inspector_commands.hpp"
#include "desktop/commands/macro_commands.hpp"
#include "desktop/commands/update_commands.hpp"
#include "desktop/commands/workflow_commands.hpp"
#include "desktop/commands/cluster_commands.hpp"
#include "desktop/commands/sync_commands.hpp"
#include "desktop/commands/mcp_commands.hpp"
#include "desktop/commands/ai_commands.hpp"
#include "desktop/commands/agent_commands.hpp"
#include "desktop/commands/auth_commands.hpp"

namespace brindlecrest::desktop::commands {

namespace {

// Declaration order: the order of the descriptions and of the front end's bindings.
constexpr const ipc::CommandEntry* kTable[] = {
    &kListProfiles,
    &kGetProfile,
    &kCreateProfile,
    &kUpdateProfile,
    &kDeleteProfiles,
    &kBatchImportProfiles,
    &kParseXlsxTable,
    &kExportProfilesCsv,
    &kBatchAssignGroup,
    &kBatchCloneProfiles,
    &kFocusProfileWindow,
    &kTileBrowserWindows,
    &kStartProfile,
    &kStopProfile,
    &kStopAllProfiles,
    &kBatchNavigate,
    &kBatchExecuteMacro,
    &kTestProxy,
    &kBatchTestProxies,
    &kListSavedProxies,
    &kSaveProxies,
    &kUpdateSavedProxy,
    &kDeleteSavedProxies,
    &kTestSavedProxies,
    &kAssignSavedProxy,
    &kGetSystemMetrics,
    &kLogClientConsole,
    &kLogClientError,
    &kGetRecentLogs,
    &kExportBugReport,
    &kOpenDataFolder,
    &kGetBrowserRuntimeInfo,
    &kSetUiZoom,
    &kStartInspector,
    &kStopInspector,
    &kTestHighlightSelector,
    &kStartMacroRecording,
    &kStopMacroRecording,
    &kCancelMacroRecording,
    &kGetRecorderStatus,
    &kExecuteMacroStep,
    &kExecuteMacroSequence,
    &kPauseMacroSequence,
    &kResumeMacroSequence,
    &kStopMacroSequence,
    &kCmdGcCasStorage,
    &kCmdGetCasStats,
    &kCmdGetAppSettings,
    &kCmdSaveAppSettings,
    &kGetTelemetryConsent,
    &kSetTelemetryConsent,
    &kGetPendingTelemetry,
    &kDeleteTelemetryData,
    &kWriteUpdateRestoreState,
    &kTakeUpdateRestoreState,
    &kGetUpdateRestartInventory,
    &kPrepareUpdateRestart,
    &kDeleteUpdateRestoreState,
    &kSetTrayLabels,
    &kSaveMacroSequence,
    &kDeleteMacroSequence,
    &kListMacroSequences,
    &kAuditMacroSequence,
    &kValidateMacroSequence,
    &kGetMacroExecutionPlan,
    &kConvertMacroToWorkflow,
    &kValidateTargetSelector,
    &kNormalizeMacroSequence,
    &kRepairTargetSelector,
    &kSaveWorkflow,
    &kGetWorkflow,
    &kListWorkflows,
    &kDeleteWorkflow,
    &kExecuteWorkflow,
    &kExportWorkflowPackage,
    &kImportWorkflowPackage,
    &kValidateWorkflow,
    &kGetRunSummary,
    &kCancelRun,
    &kGetRunEvents,
    &kListActiveRuns,
    &kListClusterNodes,
    &kAddClusterNode,
    &kRemoveClusterNode,
    &kProbeHostKey,
    &kConfirmHostKey,
    &kStartSynchronizer,
    &kStopSynchronizer,
    &kAddSynchronizerSlaves,
    &kRemoveSynchronizerSlaves,
    &kGetSynchronizerTelemetry,
    &kCheckActionAllowed,
    &kGetMcpServerStatus,
    &kSetMcpServerEnabled,
    &kGetMcpCapabilities,
    &kTestMcpPing,
    &kListAiProviders,
    &kSaveAiProvider,
    &kDeleteAiProvider,
    &kSetDefaultAiProvider,
    &kTestAiProviderConnection,
    &kGetBrindlecrestCloudModels,
    &kGetBrindlecrestCloudUsage,
    &kAgentDraftWorkflow,
    &kAgentAnalyzeWorkflow,
    &kAgentDiagnoseRun,
    &kGetRunDiagnosis,
    &kGetAiUsage,
    &kSaveAiUsageLimits,
    &kSetAiAutoDiagnose,
    &kAgentStartSession,
    &kAgentSendMessage,
    &kAgentRespond,
    &kAgentCancelSession,
    &kAgentStopTurn,
    &kAgentSetShowThinking,
    &kAgentCloseSession,
    &kAgentGetSession,
    &kAgentListSessions,
    &kAgentSetMode,
    &kAuthGetState,
    &kCmdAuthStartLogin,
    &kAuthCancelLogin,
    &kAuthLogout,
    &kAuthRestoreSession,
};

static_assert(std::size(kTable) == kCommandCount);

}  // namespace

std::span<const ipc::CommandEntry* const> command_table() { return kTable; }

}  // namespace brindlecrest::desktop::commands
