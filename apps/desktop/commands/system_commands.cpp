// The commands of this family are declared here with their arguments and replies; those
// whose service is not part of this build yet answer that they are not available.

#include "desktop/commands/system_commands.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "desktop/dto/run_records.hpp"
#include "desktop/dto/safety_records.hpp"
#include "desktop/dto/system_records.hpp"
#include "desktop/dto/telemetry_records.hpp"
#include "desktop/dto/tray_records.hpp"
#include "proto/record_tables.hpp"
#include "proto/settings.hpp"

namespace brindlecrest::desktop::commands {

namespace {

namespace dto = desktop::dto;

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

}  // namespace

constexpr ipc::CommandEntry kGetSystemMetrics = ipc::command_entry<GetSystemMetrics>();
constexpr ipc::CommandEntry kLogClientConsole = ipc::command_entry<LogClientConsole>();
constexpr ipc::CommandEntry kLogClientError = ipc::command_entry<LogClientError>();
constexpr ipc::CommandEntry kGetRecentLogs = ipc::command_entry<GetRecentLogs>();
constexpr ipc::CommandEntry kExportBugReport = ipc::command_entry<ExportBugReport>();
constexpr ipc::CommandEntry kGetBrowserRuntimeInfo = ipc::command_entry<GetBrowserRuntimeInfo>();
constexpr ipc::CommandEntry kSetUiZoom = ipc::command_entry<SetUiZoom>();
constexpr ipc::CommandEntry kCmdGcCasStorage = ipc::command_entry<CmdGcCasStorage>();
constexpr ipc::CommandEntry kCmdGetCasStats = ipc::command_entry<CmdGetCasStats>();
constexpr ipc::CommandEntry kCmdGetAppSettings = ipc::command_entry<CmdGetAppSettings>();
constexpr ipc::CommandEntry kCmdSaveAppSettings = ipc::command_entry<CmdSaveAppSettings>();
constexpr ipc::CommandEntry kGetTelemetryConsent = ipc::command_entry<GetTelemetryConsent>();
constexpr ipc::CommandEntry kSetTelemetryConsent = ipc::command_entry<SetTelemetryConsent>();
constexpr ipc::CommandEntry kGetPendingTelemetry = ipc::command_entry<GetPendingTelemetry>();
constexpr ipc::CommandEntry kDeleteTelemetryData = ipc::command_entry<DeleteTelemetryData>();
constexpr ipc::CommandEntry kSetTrayLabels = ipc::command_entry<SetTrayLabels>();
constexpr ipc::CommandEntry kCheckActionAllowed = ipc::command_entry<CheckActionAllowed>();

}  // namespace brindlecrest::desktop::commands
