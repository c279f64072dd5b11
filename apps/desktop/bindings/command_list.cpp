// The application's commands as the front end's bindings declare them: name, argument keys and
// types, reply, task or inline, doc text; in declaration order.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/value.hpp"
#include "desktop/bindings/signatures.hpp"
#include "desktop/dto/agent_records.hpp"
#include "desktop/dto/ai_records.hpp"
#include "desktop/dto/auth_records.hpp"
#include "desktop/dto/mcp_records.hpp"
#include "desktop/dto/profile_records.hpp"
#include "desktop/dto/profile_requests.hpp"
#include "desktop/dto/proxy_records.hpp"
#include "desktop/dto/run_records.hpp"
#include "desktop/dto/safety_records.hpp"
#include "desktop/dto/system_records.hpp"
#include "desktop/dto/telemetry_records.hpp"
#include "desktop/dto/tray_records.hpp"
#include "desktop/dto/update_records.hpp"
#include "proto/codec/workflow_forms.hpp"
#include "proto/record_tables.hpp"
#include "proto/record_tables_macro.hpp"

namespace brindlecrest::desktop::bindings {

namespace {

namespace dto = desktop::dto;

struct ListProfiles {
  static constexpr std::string_view name = "list_profiles";
  static constexpr std::array<std::string_view, 1> keys = {"query"};
  using Args = std::tuple<dto::ProfileQuery>;
  using Reply = dto::ProfileListResponse;
};

struct GetProfile {
  static constexpr std::string_view name = "get_profile";
  static constexpr std::array<std::string_view, 1> keys = {"profileId"};
  using Args = std::tuple<std::string>;
  using Reply = dto::ProfileDto;
};

struct CreateProfile {
  static constexpr std::string_view name = "create_profile";
  static constexpr std::array<std::string_view, 1> keys = {"req"};
  using Args = std::tuple<dto::CreateProfileDto>;
  using Reply = dto::ProfileDto;
};

struct UpdateProfile {
  static constexpr std::string_view name = "update_profile";
  static constexpr std::array<std::string_view, 1> keys = {"req"};
  using Args = std::tuple<dto::UpdateProfileDto>;
  using Reply = dto::ProfileDto;
};

struct DeleteProfiles {
  static constexpr std::string_view name = "delete_profiles";
  static constexpr std::array<std::string_view, 1> keys = {"profileIds"};
  using Args = std::tuple<std::vector<std::string>>;
  using Reply = std::uint32_t;
};

struct BatchImportProfiles {
  static constexpr std::string_view name = "batch_import_profiles";
  static constexpr std::array<std::string_view, 1> keys = {"rows"};
  using Args = std::tuple<std::vector<dto::ImportProfileDto>>;
  using Reply = dto::ImportSummary;
};

struct ParseXlsxTable {
  static constexpr std::string_view name = "parse_xlsx_table";
  static constexpr std::array<std::string_view, 1> keys = {"fileBytes"};
  using Args = std::tuple<std::vector<std::uint8_t>>;
  using Reply = dto::SpreadsheetTableDto;
  static constexpr std::string_view doc = " Parses the first worksheet of an `.xlsx` workbook into a header-keyed text table.";
};

struct ExportProfilesCsv {
  static constexpr std::string_view name = "export_profiles_csv";
  static constexpr std::array<std::string_view, 1> keys = {"profileIds"};
  using Args = std::tuple<std::optional<std::vector<std::string>>>;
  using Reply = std::string;
};

struct BatchAssignGroup {
  static constexpr std::string_view name = "batch_assign_group";
  static constexpr std::array<std::string_view, 2> keys = {"profileIds", "groupName"};
  using Args = std::tuple<std::vector<std::string>, std::string>;
  using Reply = std::uint32_t;
};

struct BatchCloneProfiles {
  static constexpr std::string_view name = "batch_clone_profiles";
  static constexpr std::array<std::string_view, 1> keys = {"req"};
  using Args = std::tuple<dto::BatchCloneRequestDto>;
  using Reply = dto::BatchCloneSummaryDto;
};

struct FocusProfileWindow {
  static constexpr std::string_view name = "focus_profile_window";
  static constexpr std::array<std::string_view, 1> keys = {"profileId"};
  using Args = std::tuple<std::string>;
  using Reply = void;
};

struct TileBrowserWindows {
  static constexpr std::string_view name = "tile_browser_windows";
  static constexpr std::array<std::string_view, 1> keys = {"profileIds"};
  using Args = std::tuple<std::vector<std::string>>;
  using Reply = std::uint32_t;
};

struct StartProfile {
  static constexpr std::string_view name = "start_profile";
  static constexpr std::array<std::string_view, 3> keys = {"profileId", "mode", "customUrl"};
  using Args = std::tuple<std::string, std::string, std::optional<std::string>>;
  using Reply = dto::ActiveSessionInfo;
};

struct StopProfile {
  static constexpr std::string_view name = "stop_profile";
  static constexpr std::array<std::string_view, 1> keys = {"profileId"};
  using Args = std::tuple<std::string>;
  using Reply = void;
};

struct StopAllProfiles {
  static constexpr std::string_view name = "stop_all_profiles";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = std::uint32_t;
};

struct BatchNavigate {
  static constexpr std::string_view name = "batch_navigate";
  static constexpr std::array<std::string_view, 2> keys = {"profileIds", "url"};
  using Args = std::tuple<std::vector<std::string>, std::string>;
  using Reply = dto::BatchNavigateResult;
};

struct BatchExecuteMacro {
  static constexpr std::string_view name = "batch_execute_macro";
  static constexpr std::array<std::string_view, 2> keys = {"profileIds", "sequenceId"};
  using Args = std::tuple<std::vector<std::string>, std::string>;
  using Reply = dto::BatchMacroResult;
};

struct TestProxy {
  static constexpr std::string_view name = "test_proxy";
  static constexpr std::array<std::string_view, 1> keys = {"proxy"};
  using Args = std::tuple<dto::ProxyConfigDto>;
  using Reply = dto::ProxyTestResult;
};

struct BatchTestProxies {
  static constexpr std::string_view name = "batch_test_proxies";
  static constexpr std::array<std::string_view, 1> keys = {"proxies"};
  using Args = std::tuple<std::vector<dto::ProxyConfigDto>>;
  using Reply = std::vector<dto::ProxyTestResult>;
};

struct ListSavedProxies {
  static constexpr std::string_view name = "list_saved_proxies";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = std::vector<dto::SavedProxyDto>;
};

struct SaveProxies {
  static constexpr std::string_view name = "save_proxies";
  static constexpr std::array<std::string_view, 1> keys = {"entries"};
  using Args = std::tuple<std::vector<dto::SaveProxyInput>>;
  using Reply = dto::SaveProxiesResultDto;
};

struct UpdateSavedProxy {
  static constexpr std::string_view name = "update_saved_proxy";
  static constexpr std::array<std::string_view, 3> keys = {"id", "proxy", "label"};
  using Args = std::tuple<std::string, dto::ProxyConfigDto, std::optional<std::string>>;
  using Reply = dto::SavedProxyDto;
};

struct DeleteSavedProxies {
  static constexpr std::string_view name = "delete_saved_proxies";
  static constexpr std::array<std::string_view, 1> keys = {"ids"};
  using Args = std::tuple<std::vector<std::string>>;
  using Reply = std::uint32_t;
};

struct TestSavedProxies {
  static constexpr std::string_view name = "test_saved_proxies";
  static constexpr std::array<std::string_view, 1> keys = {"ids"};
  using Args = std::tuple<std::vector<std::string>>;
  using Reply = std::vector<dto::SavedProxyDto>;
};

struct AssignSavedProxy {
  static constexpr std::string_view name = "assign_saved_proxy";
  static constexpr std::array<std::string_view, 2> keys = {"proxyId", "profileIds"};
  using Args = std::tuple<std::string, std::vector<std::string>>;
  using Reply = std::uint32_t;
};

struct GetSystemMetrics {
  static constexpr std::string_view name = "get_system_metrics";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = dto::SystemMetricsPayload;
};

struct LogClientConsole {
  static constexpr std::string_view name = "log_client_console";
  static constexpr std::array<std::string_view, 1> keys = {"lines"};
  using Args = std::tuple<std::vector<std::string>>;
  using Reply = void;
};

struct LogClientError {
  static constexpr std::string_view name = "log_client_error";
  static constexpr std::array<std::string_view, 1> keys = {"payload"};
  using Args = std::tuple<dto::ClientErrorPayload>;
  using Reply = void;
};

struct GetRecentLogs {
  static constexpr std::string_view name = "get_recent_logs";
  static constexpr std::array<std::string_view, 1> keys = {"limit"};
  using Args = std::tuple<std::optional<std::uint32_t>>;
  using Reply = std::vector<std::string>;
};

struct ExportBugReport {
  static constexpr std::string_view name = "export_bug_report";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = std::string;
};

struct GetBrowserRuntimeInfo {
  static constexpr std::string_view name = "get_browser_runtime_info";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = dto::BrowserRuntimeInfoDto;
  static constexpr std::string_view doc = " Reports the installed Chromium build, so the UI offers the version that actually runs.";
};

struct SetUiZoom {
  static constexpr std::string_view name = "set_ui_zoom";
  static constexpr std::array<std::string_view, 1> keys = {"factor"};
  using Args = std::tuple<double>;
  using Reply = void;
  static constexpr std::string_view doc = " Zooms the whole interface of the window that calls it, like a browser's page zoom.\n The factor is not stored here: each window applies its own saved choice when it loads.";
};

struct CmdGcCasStorage {
  static constexpr std::string_view name = "cmd_gc_cas_storage";
  static constexpr std::array<std::string_view, 2> keys = {"dryRun", "gracePeriodMins"};
  using Args = std::tuple<bool, std::uint64_t>;
  using Reply = proto::CasGcReport;
};

struct CmdGetCasStats {
  static constexpr std::string_view name = "cmd_get_cas_stats";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = dto::CasStatsDto;
};

struct CmdGetAppSettings {
  static constexpr std::string_view name = "cmd_get_app_settings";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = proto::AppSettings;
};

struct CmdSaveAppSettings {
  static constexpr std::string_view name = "cmd_save_app_settings";
  static constexpr std::array<std::string_view, 1> keys = {"settings"};
  using Args = std::tuple<proto::AppSettings>;
  using Reply = proto::AppSettings;
};

struct GetTelemetryConsent {
  static constexpr std::string_view name = "get_telemetry_consent";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = dto::TelemetryConsent;
  static constexpr std::string_view doc = " The user's telemetry choices (`decided == false` until the first-run question is answered).";
};

struct SetTelemetryConsent {
  static constexpr std::string_view name = "set_telemetry_consent";
  static constexpr std::array<std::string_view, 2> keys = {"crashReports", "usageAnalytics"};
  using Args = std::tuple<bool, bool>;
  using Reply = dto::TelemetryConsent;
  static constexpr std::string_view doc = " Stores the user's choices; turning a kind off removes its queued events.";
};

struct GetPendingTelemetry {
  static constexpr std::string_view name = "get_pending_telemetry";
  static constexpr std::array<std::string_view, 1> keys = {"limit"};
  using Args = std::tuple<std::optional<std::uint32_t>>;
  using Reply = dto::TelemetryQueueDto;
  static constexpr std::string_view doc = " The locally queued events, so the user can see exactly what would be sent.";
};

struct DeleteTelemetryData {
  static constexpr std::string_view name = "delete_telemetry_data";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = dto::TelemetryConsent;
  static constexpr std::string_view doc = " Deletes every queued event and replaces the install id.";
};

struct SetTrayLabels {
  static constexpr std::string_view name = "set_tray_labels";
  static constexpr std::array<std::string_view, 1> keys = {"labels"};
  using Args = std::tuple<dto::TrayLabels>;
  using Reply = void;
};

struct CheckActionAllowed {
  static constexpr std::string_view name = "check_action_allowed";
  static constexpr std::array<std::string_view, 2> keys = {"action", "target"};
  using Args = std::tuple<dto::GatedAction, std::optional<dto::ActionTarget>>;
  using Reply = dto::GateDecision;
};

struct StartInspector {
  static constexpr std::string_view name = "start_inspector";
  static constexpr std::array<std::string_view, 1> keys = {"profileId"};
  using Args = std::tuple<std::string>;
  using Reply = bool;
};

struct StopInspector {
  static constexpr std::string_view name = "stop_inspector";
  static constexpr std::array<std::string_view, 1> keys = {"profileId"};
  using Args = std::tuple<std::string>;
  using Reply = bool;
};

struct TestHighlightSelector {
  static constexpr std::string_view name = "test_highlight_selector";
  static constexpr std::array<std::string_view, 2> keys = {"profileId", "selector"};
  using Args = std::tuple<std::string, proto::TriSelector>;
  using Reply = bool;
};

struct StartMacroRecording {
  static constexpr std::string_view name = "start_macro_recording";
  static constexpr std::array<std::string_view, 1> keys = {"profileId"};
  using Args = std::tuple<std::string>;
  using Reply = bool;
};

struct StopMacroRecording {
  static constexpr std::string_view name = "stop_macro_recording";
  static constexpr std::array<std::string_view, 1> keys = {"profileId"};
  using Args = std::tuple<std::string>;
  using Reply = proto::MacroSequence;
};

struct CancelMacroRecording {
  static constexpr std::string_view name = "cancel_macro_recording";
  static constexpr std::array<std::string_view, 1> keys = {"profileId"};
  using Args = std::tuple<std::string>;
  using Reply = void;
};

struct GetRecorderStatus {
  static constexpr std::string_view name = "get_recorder_status";
  static constexpr std::array<std::string_view, 1> keys = {"profileId"};
  using Args = std::tuple<std::string>;
  using Reply = dto::RecorderStatus;
};

struct ExecuteMacroStep {
  static constexpr std::string_view name = "execute_macro_step";
  static constexpr std::array<std::string_view, 2> keys = {"profileId", "action"};
  using Args = std::tuple<std::string, proto::MacroStepInput>;
  using Reply = proto::MacroStepResult;
};

struct ExecuteMacroSequence {
  static constexpr std::string_view name = "execute_macro_sequence";
  static constexpr std::array<std::string_view, 2> keys = {"profileId", "sequence"};
  using Args = std::tuple<std::string, proto::MacroSequence>;
  using Reply = proto::MacroExecutionReport;
};

struct PauseMacroSequence {
  static constexpr std::string_view name = "pause_macro_sequence";
  static constexpr std::array<std::string_view, 1> keys = {"sequenceId"};
  using Args = std::tuple<std::string>;
  using Reply = bool;
};

struct ResumeMacroSequence {
  static constexpr std::string_view name = "resume_macro_sequence";
  static constexpr std::array<std::string_view, 1> keys = {"sequenceId"};
  using Args = std::tuple<std::string>;
  using Reply = bool;
};

struct StopMacroSequence {
  static constexpr std::string_view name = "stop_macro_sequence";
  static constexpr std::array<std::string_view, 1> keys = {"sequenceId"};
  using Args = std::tuple<std::string>;
  using Reply = bool;
};

struct SaveMacroSequence {
  static constexpr std::string_view name = "save_macro_sequence";
  static constexpr std::array<std::string_view, 1> keys = {"sequence"};
  using Args = std::tuple<proto::MacroSequence>;
  using Reply = std::string;
};

struct DeleteMacroSequence {
  static constexpr std::string_view name = "delete_macro_sequence";
  static constexpr std::array<std::string_view, 1> keys = {"sequenceId"};
  using Args = std::tuple<std::string>;
  using Reply = bool;
};

struct ListMacroSequences {
  static constexpr std::string_view name = "list_macro_sequences";
  static constexpr std::array<std::string_view, 1> keys = {"profileId"};
  using Args = std::tuple<std::optional<std::string>>;
  using Reply = std::vector<proto::MacroSequence>;
};

struct AuditMacroSequence {
  static constexpr std::string_view name = "audit_macro_sequence";
  static constexpr std::array<std::string_view, 1> keys = {"sequence"};
  using Args = std::tuple<proto::MacroSequence>;
  using Reply = proto::MacroHealthReport;
};

struct ValidateMacroSequence {
  static constexpr std::string_view name = "validate_macro_sequence";
  static constexpr std::array<std::string_view, 1> keys = {"sequence"};
  using Args = std::tuple<proto::MacroSequence>;
  using Reply = proto::MacroValidationReport;
};

struct GetMacroExecutionPlan {
  static constexpr std::string_view name = "get_macro_execution_plan";
  static constexpr std::array<std::string_view, 1> keys = {"sequence"};
  using Args = std::tuple<proto::MacroSequence>;
  using Reply = proto::MacroExecutionPlan;
};

struct ConvertMacroToWorkflow {
  static constexpr std::string_view name = "convert_macro_to_workflow";
  static constexpr std::array<std::string_view, 1> keys = {"sequence"};
  using Args = std::tuple<proto::MacroSequence>;
  using Reply = proto::WorkflowDefinition;
};

struct ValidateTargetSelector {
  static constexpr std::string_view name = "validate_target_selector";
  static constexpr std::array<std::string_view, 2> keys = {"profileId", "target"};
  using Args = std::tuple<std::string, proto::TargetDefinition>;
  using Reply = proto::TargetValidationResult;
};

struct NormalizeMacroSequence {
  static constexpr std::string_view name = "normalize_macro_sequence";
  static constexpr std::array<std::string_view, 1> keys = {"sequence"};
  using Args = std::tuple<proto::MacroSequence>;
  using Reply = proto::MacroSequence;
};

struct RepairTargetSelector {
  static constexpr std::string_view name = "repair_target_selector";
  static constexpr std::array<std::string_view, 2> keys = {"profileId", "target"};
  using Args = std::tuple<std::string, proto::TargetDefinition>;
  using Reply = proto::TargetRepairOutcome;
};

struct WriteUpdateRestoreState {
  static constexpr std::string_view name = "write_update_restore_state";
  static constexpr std::array<std::string_view, 1> keys = {"payload"};
  using Args = std::tuple<dto::UpdateRestorePayload>;
  using Reply = void;
};

struct TakeUpdateRestoreState {
  static constexpr std::string_view name = "take_update_restore_state";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = std::optional<dto::UpdateRestorePayload>;
};

struct GetUpdateRestartInventory {
  static constexpr std::string_view name = "get_update_restart_inventory";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = std::vector<dto::UpdateRestartProfile>;
};

struct PrepareUpdateRestart {
  static constexpr std::string_view name = "prepare_update_restart";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = dto::UpdateRestartReport;
};

struct DeleteUpdateRestoreState {
  static constexpr std::string_view name = "delete_update_restore_state";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = void;
};

struct SaveWorkflow {
  static constexpr std::string_view name = "save_workflow";
  static constexpr std::array<std::string_view, 1> keys = {"workflow"};
  using Args = std::tuple<proto::codec::DefinitionForm>;
  using Reply = proto::WorkflowDefinition;
};

struct GetWorkflow {
  static constexpr std::string_view name = "get_workflow";
  static constexpr std::array<std::string_view, 1> keys = {"id"};
  using Args = std::tuple<std::string>;
  using Reply = proto::WorkflowDefinition;
};

struct ListWorkflows {
  static constexpr std::string_view name = "list_workflows";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = std::vector<proto::WorkflowDefinition>;
};

struct DeleteWorkflow {
  static constexpr std::string_view name = "delete_workflow";
  static constexpr std::array<std::string_view, 1> keys = {"id"};
  using Args = std::tuple<std::string>;
  using Reply = void;
};

struct ExecuteWorkflow {
  static constexpr std::string_view name = "execute_workflow";
  static constexpr std::array<std::string_view, 4> keys = {"profileId", "workflowId", "workflow", "parameters"};
  using Args = std::tuple<std::string, std::optional<std::string>, std::optional<proto::codec::DefinitionForm>, std::optional<std::map<std::string, core::json::Value>>>;
  using Reply = dto::RunSummaryDto;
};

struct ExportWorkflowPackage {
  static constexpr std::string_view name = "export_workflow_package";
  static constexpr std::array<std::string_view, 2> keys = {"id", "workflow"};
  using Args = std::tuple<std::optional<std::string>, std::optional<proto::codec::DefinitionForm>>;
  using Reply = std::string;
};

struct ImportWorkflowPackage {
  static constexpr std::string_view name = "import_workflow_package";
  static constexpr std::array<std::string_view, 2> keys = {"jsonContent", "content"};
  using Args = std::tuple<std::optional<std::string>, std::optional<std::string>>;
  using Reply = proto::WorkflowDefinition;
};

struct ValidateWorkflow {
  static constexpr std::string_view name = "validate_workflow";
  static constexpr std::array<std::string_view, 1> keys = {"workflow"};
  using Args = std::tuple<proto::codec::DefinitionForm>;
  using Reply = bool;
};

struct GetRunSummary {
  static constexpr std::string_view name = "get_run_summary";
  static constexpr std::array<std::string_view, 1> keys = {"runId"};
  using Args = std::tuple<std::string>;
  using Reply = dto::RunSummaryDto;
};

struct CancelRun {
  static constexpr std::string_view name = "cancel_run";
  static constexpr std::array<std::string_view, 1> keys = {"runId"};
  using Args = std::tuple<std::string>;
  using Reply = void;
};

struct GetRunEvents {
  static constexpr std::string_view name = "get_run_events";
  static constexpr std::array<std::string_view, 3> keys = {"runId", "fromSeq", "limit"};
  using Args = std::tuple<std::string, std::optional<std::int64_t>, std::optional<std::uint32_t>>;
  using Reply = dto::RunEventsDto;
};

struct ListActiveRuns {
  static constexpr std::string_view name = "list_active_runs";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = std::vector<dto::ActiveRunDto>;
};

struct ListClusterNodes {
  static constexpr std::string_view name = "list_cluster_nodes";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = std::vector<dto::ClusterNodeDto>;
  static constexpr bool inline_mode = true;
};

struct AddClusterNode {
  static constexpr std::string_view name = "add_cluster_node";
  static constexpr std::array<std::string_view, 6> keys = {"host", "sshPort", "sshUser", "keyPath", "alias", "hostKeyFingerprint"};
  using Args = std::tuple<std::string, std::uint16_t, std::string, std::optional<std::string>, std::optional<std::string>, std::string>;
  using Reply = dto::ClusterNodeDto;
  static constexpr bool inline_mode = true;
};

struct RemoveClusterNode {
  static constexpr std::string_view name = "remove_cluster_node";
  static constexpr std::array<std::string_view, 1> keys = {"nodeId"};
  using Args = std::tuple<std::string>;
  using Reply = bool;
  static constexpr bool inline_mode = true;
};

struct ProbeHostKey {
  static constexpr std::string_view name = "probe_host_key";
  static constexpr std::array<std::string_view, 2> keys = {"host", "sshPort"};
  using Args = std::tuple<std::string, std::uint16_t>;
  using Reply = std::string;
};

struct ConfirmHostKey {
  static constexpr std::string_view name = "confirm_host_key";
  static constexpr std::array<std::string_view, 3> keys = {"host", "sshPort", "fingerprint"};
  using Args = std::tuple<std::string, std::uint16_t, std::string>;
  using Reply = bool;
  static constexpr bool inline_mode = true;
};

struct StartSynchronizer {
  static constexpr std::string_view name = "start_synchronizer";
  static constexpr std::array<std::string_view, 3> keys = {"masterProfileId", "slaveProfileIds", "inputMode"};
  using Args = std::tuple<std::string, std::vector<std::string>, std::optional<proto::InputSyncMode>>;
  using Reply = proto::SynchronizerTelemetrySnapshot;
};

struct StopSynchronizer {
  static constexpr std::string_view name = "stop_synchronizer";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = bool;
};

struct AddSynchronizerSlaves {
  static constexpr std::string_view name = "add_synchronizer_slaves";
  static constexpr std::array<std::string_view, 2> keys = {"slaveProfileIds", "inputMode"};
  using Args = std::tuple<std::vector<std::string>, std::optional<proto::InputSyncMode>>;
  using Reply = proto::SynchronizerTelemetrySnapshot;
};

struct RemoveSynchronizerSlaves {
  static constexpr std::string_view name = "remove_synchronizer_slaves";
  static constexpr std::array<std::string_view, 1> keys = {"slaveProfileIds"};
  using Args = std::tuple<std::vector<std::string>>;
  using Reply = proto::SynchronizerTelemetrySnapshot;
};

struct GetSynchronizerTelemetry {
  static constexpr std::string_view name = "get_synchronizer_telemetry";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = proto::SynchronizerTelemetrySnapshot;
};

struct GetMcpServerStatus {
  static constexpr std::string_view name = "get_mcp_server_status";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = dto::McpServerStatusDto;
};

struct SetMcpServerEnabled {
  static constexpr std::string_view name = "set_mcp_server_enabled";
  static constexpr std::array<std::string_view, 1> keys = {"enabled"};
  using Args = std::tuple<bool>;
  using Reply = dto::McpServerStatusDto;
};

struct GetMcpCapabilities {
  static constexpr std::string_view name = "get_mcp_capabilities";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = dto::McpCapabilitiesDto;
};

struct TestMcpPing {
  static constexpr std::string_view name = "test_mcp_ping";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = dto::McpPingResultDto;
};

struct ListAiProviders {
  static constexpr std::string_view name = "list_ai_providers";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = std::vector<dto::AiProviderDto>;
};

struct SaveAiProvider {
  static constexpr std::string_view name = "save_ai_provider";
  static constexpr std::array<std::string_view, 1> keys = {"input"};
  using Args = std::tuple<dto::SaveAiProviderInput>;
  using Reply = dto::AiProviderDto;
};

struct DeleteAiProvider {
  static constexpr std::string_view name = "delete_ai_provider";
  static constexpr std::array<std::string_view, 1> keys = {"id"};
  using Args = std::tuple<std::string>;
  using Reply = void;
};

struct SetDefaultAiProvider {
  static constexpr std::string_view name = "set_default_ai_provider";
  static constexpr std::array<std::string_view, 1> keys = {"id"};
  using Args = std::tuple<std::string>;
  using Reply = void;
};

struct TestAiProviderConnection {
  static constexpr std::string_view name = "test_ai_provider_connection";
  static constexpr std::array<std::string_view, 1> keys = {"input"};
  using Args = std::tuple<dto::SaveAiProviderInput>;
  using Reply = dto::AiProviderTestResultDto;
};

struct GetBrindlecrestCloudModels {
  static constexpr std::string_view name = "get_brindlecrest_cloud_models";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = std::vector<std::string>;
};

struct GetBrindlecrestCloudUsage {
  static constexpr std::string_view name = "get_brindlecrest_cloud_usage";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = dto::BrindlecrestCloudUsageDto;
};

struct AgentDraftWorkflow {
  static constexpr std::string_view name = "agent_draft_workflow";
  static constexpr std::array<std::string_view, 3> keys = {"prompt", "profileId", "providerId"};
  using Args = std::tuple<std::string, std::optional<std::string>, std::optional<std::string>>;
  using Reply = dto::AgentDraftDto;
};

struct AgentAnalyzeWorkflow {
  static constexpr std::string_view name = "agent_analyze_workflow";
  static constexpr std::array<std::string_view, 3> keys = {"workflow", "useAi", "language"};
  using Args = std::tuple<proto::codec::DefinitionForm, bool, std::optional<std::string>>;
  using Reply = dto::WorkflowAnalysisDto;
};

struct AgentDiagnoseRun {
  static constexpr std::string_view name = "agent_diagnose_run";
  static constexpr std::array<std::string_view, 3> keys = {"runId", "useAi", "language"};
  using Args = std::tuple<std::string, bool, std::optional<std::string>>;
  using Reply = dto::RunDiagnosisDto;
};

struct GetRunDiagnosis {
  static constexpr std::string_view name = "get_run_diagnosis";
  static constexpr std::array<std::string_view, 1> keys = {"runId"};
  using Args = std::tuple<std::string>;
  using Reply = std::optional<dto::RunDiagnosisDto>;
};

struct GetAiUsage {
  static constexpr std::string_view name = "get_ai_usage";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = dto::AiUsageDto;
};

struct SaveAiUsageLimits {
  static constexpr std::string_view name = "save_ai_usage_limits";
  static constexpr std::array<std::string_view, 1> keys = {"limits"};
  using Args = std::tuple<dto::AiUsageLimits>;
  using Reply = dto::AiUsageLimits;
};

struct SetAiAutoDiagnose {
  static constexpr std::string_view name = "set_ai_auto_diagnose";
  static constexpr std::array<std::string_view, 1> keys = {"enabled"};
  using Args = std::tuple<bool>;
  using Reply = bool;
};

struct AgentStartSession {
  static constexpr std::string_view name = "agent_start_session";
  static constexpr std::array<std::string_view, 1> keys = {"request"};
  using Args = std::tuple<dto::StartAgentSessionRequest>;
  using Reply = dto::AgentSessionDto;
};

struct AgentSendMessage {
  static constexpr std::string_view name = "agent_send_message";
  static constexpr std::array<std::string_view, 2> keys = {"sessionId", "text"};
  using Args = std::tuple<std::string, std::string>;
  using Reply = void;
};

struct AgentRespond {
  static constexpr std::string_view name = "agent_respond";
  static constexpr std::array<std::string_view, 4> keys = {"sessionId", "requestId", "approve", "value"};
  using Args = std::tuple<std::string, std::string, bool, std::optional<std::string>>;
  using Reply = void;
};

struct AgentCancelSession {
  static constexpr std::string_view name = "agent_cancel_session";
  static constexpr std::array<std::string_view, 1> keys = {"sessionId"};
  using Args = std::tuple<std::string>;
  using Reply = void;
};

struct AgentStopTurn {
  static constexpr std::string_view name = "agent_stop_turn";
  static constexpr std::array<std::string_view, 1> keys = {"sessionId"};
  using Args = std::tuple<std::string>;
  using Reply = void;
  static constexpr std::string_view doc = " Stops the current turn and leaves the session usable for a later message.";
};

struct AgentSetShowThinking {
  static constexpr std::string_view name = "agent_set_show_thinking";
  static constexpr std::array<std::string_view, 2> keys = {"sessionId", "enabled"};
  using Args = std::tuple<std::string, bool>;
  using Reply = void;
  static constexpr std::string_view doc = " Updates the reasoning preference, applied from the next message in this session.";
};

struct AgentCloseSession {
  static constexpr std::string_view name = "agent_close_session";
  static constexpr std::array<std::string_view, 1> keys = {"sessionId"};
  using Args = std::tuple<std::string>;
  using Reply = void;
};

struct AgentGetSession {
  static constexpr std::string_view name = "agent_get_session";
  static constexpr std::array<std::string_view, 1> keys = {"sessionId"};
  using Args = std::tuple<std::string>;
  using Reply = dto::AgentSessionSnapshotDto;
};

struct AgentListSessions {
  static constexpr std::string_view name = "agent_list_sessions";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = std::vector<dto::AgentSessionDto>;
};

struct AgentSetMode {
  static constexpr std::string_view name = "agent_set_mode";
  static constexpr std::array<std::string_view, 2> keys = {"sessionId", "mode"};
  using Args = std::tuple<std::string, dto::AutonomyMode>;
  using Reply = dto::AgentSessionDto;
};

struct AuthGetState {
  static constexpr std::string_view name = "auth_get_state";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = dto::AuthStateDto;
};

struct CmdAuthStartLogin {
  static constexpr std::string_view name = "cmd_auth_start_login";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = dto::AuthLoginUrlDto;
};

struct AuthCancelLogin {
  static constexpr std::string_view name = "auth_cancel_login";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = void;
};

struct AuthLogout {
  static constexpr std::string_view name = "auth_logout";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = void;
};

struct AuthRestoreSession {
  static constexpr std::string_view name = "auth_restore_session";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = dto::AuthStateDto;
};

}  // namespace

std::span<const CommandDeclaration> command_declarations() {
  static const std::vector<CommandDeclaration> kCommands = {
      declare<ListProfiles>(),
      declare<GetProfile>(),
      declare<CreateProfile>(),
      declare<UpdateProfile>(),
      declare<DeleteProfiles>(),
      declare<BatchImportProfiles>(),
      declare<ParseXlsxTable>(),
      declare<ExportProfilesCsv>(),
      declare<BatchAssignGroup>(),
      declare<BatchCloneProfiles>(),
      declare<FocusProfileWindow>(),
      declare<TileBrowserWindows>(),
      declare<StartProfile>(),
      declare<StopProfile>(),
      declare<StopAllProfiles>(),
      declare<BatchNavigate>(),
      declare<BatchExecuteMacro>(),
      declare<TestProxy>(),
      declare<BatchTestProxies>(),
      declare<ListSavedProxies>(),
      declare<SaveProxies>(),
      declare<UpdateSavedProxy>(),
      declare<DeleteSavedProxies>(),
      declare<TestSavedProxies>(),
      declare<AssignSavedProxy>(),
      declare<GetSystemMetrics>(),
      declare<LogClientConsole>(),
      declare<LogClientError>(),
      declare<GetRecentLogs>(),
      declare<ExportBugReport>(),
      declare<GetBrowserRuntimeInfo>(),
      declare<SetUiZoom>(),
      declare<StartInspector>(),
      declare<StopInspector>(),
      declare<TestHighlightSelector>(),
      declare<StartMacroRecording>(),
      declare<StopMacroRecording>(),
      declare<CancelMacroRecording>(),
      declare<GetRecorderStatus>(),
      declare<ExecuteMacroStep>(),
      declare<ExecuteMacroSequence>(),
      declare<PauseMacroSequence>(),
      declare<ResumeMacroSequence>(),
      declare<StopMacroSequence>(),
      declare<CmdGcCasStorage>(),
      declare<CmdGetCasStats>(),
      declare<CmdGetAppSettings>(),
      declare<CmdSaveAppSettings>(),
      declare<GetTelemetryConsent>(),
      declare<SetTelemetryConsent>(),
      declare<GetPendingTelemetry>(),
      declare<DeleteTelemetryData>(),
      declare<WriteUpdateRestoreState>(),
      declare<TakeUpdateRestoreState>(),
      declare<GetUpdateRestartInventory>(),
      declare<PrepareUpdateRestart>(),
      declare<DeleteUpdateRestoreState>(),
      declare<SetTrayLabels>(),
      declare<SaveMacroSequence>(),
      declare<DeleteMacroSequence>(),
      declare<ListMacroSequences>(),
      declare<AuditMacroSequence>(),
      declare<ValidateMacroSequence>(),
      declare<GetMacroExecutionPlan>(),
      declare<ConvertMacroToWorkflow>(),
      declare<ValidateTargetSelector>(),
      declare<NormalizeMacroSequence>(),
      declare<RepairTargetSelector>(),
      declare<SaveWorkflow>(),
      declare<GetWorkflow>(),
      declare<ListWorkflows>(),
      declare<DeleteWorkflow>(),
      declare<ExecuteWorkflow>(),
      declare<ExportWorkflowPackage>(),
      declare<ImportWorkflowPackage>(),
      declare<ValidateWorkflow>(),
      declare<GetRunSummary>(),
      declare<CancelRun>(),
      declare<GetRunEvents>(),
      declare<ListActiveRuns>(),
      declare<ListClusterNodes>(),
      declare<AddClusterNode>(),
      declare<RemoveClusterNode>(),
      declare<ProbeHostKey>(),
      declare<ConfirmHostKey>(),
      declare<StartSynchronizer>(),
      declare<StopSynchronizer>(),
      declare<AddSynchronizerSlaves>(),
      declare<RemoveSynchronizerSlaves>(),
      declare<GetSynchronizerTelemetry>(),
      declare<CheckActionAllowed>(),
      declare<GetMcpServerStatus>(),
      declare<SetMcpServerEnabled>(),
      declare<GetMcpCapabilities>(),
      declare<TestMcpPing>(),
      declare<ListAiProviders>(),
      declare<SaveAiProvider>(),
      declare<DeleteAiProvider>(),
      declare<SetDefaultAiProvider>(),
      declare<TestAiProviderConnection>(),
      declare<GetBrindlecrestCloudModels>(),
      declare<GetBrindlecrestCloudUsage>(),
      declare<AgentDraftWorkflow>(),
      declare<AgentAnalyzeWorkflow>(),
      declare<AgentDiagnoseRun>(),
      declare<GetRunDiagnosis>(),
      declare<GetAiUsage>(),
      declare<SaveAiUsageLimits>(),
      declare<SetAiAutoDiagnose>(),
      declare<AgentStartSession>(),
      declare<AgentSendMessage>(),
      declare<AgentRespond>(),
      declare<AgentCancelSession>(),
      declare<AgentStopTurn>(),
      declare<AgentSetShowThinking>(),
      declare<AgentCloseSession>(),
      declare<AgentGetSession>(),
      declare<AgentListSessions>(),
      declare<AgentSetMode>(),
      declare<AuthGetState>(),
      declare<CmdAuthStartLogin>(),
      declare<AuthCancelLogin>(),
      declare<AuthLogout>(),
      declare<AuthRestoreSession>(),
  };
  return kCommands;
}

}  // namespace brindlecrest::desktop::bindings
