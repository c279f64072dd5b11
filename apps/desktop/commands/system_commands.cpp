// The commands of this family with their arguments, replies and bodies; blocking work runs on the
// blocking pool.

#include "desktop/commands/system_commands.hpp"

#include <algorithm>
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
#include "desktop/ipc/error_map.hpp"
#include "proto/record_tables.hpp"
#include "proto/settings.hpp"
#include "desktop/commands/state_services.hpp"
#include "desktop/services/system/system.hpp"
#include "desktop/shell/application.hpp"
#include "desktop/tray/tray_view.hpp"
#include "desktop/shell/shell_open.hpp"
#include "platform/app_paths.hpp"

namespace brindlecrest::desktop::commands {

namespace {

namespace dto = desktop::dto;
namespace services = desktop::services;

struct GetSystemMetrics {
  static constexpr std::string_view name = "get_system_metrics";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = dto::SystemMetricsPayload;
  static constexpr ipc::Mode mode = ipc::Mode::Blocking;
  static ipc::CommandResult<Reply> run(const ipc::CommandContext& ctx) {
    return services_of(ctx).system->metrics();
  }
};

struct LogClientConsole {
  static constexpr std::string_view name = "log_client_console";
  static constexpr std::array<std::string_view, 1> keys = {"lines"};
  using Args = std::tuple<std::vector<std::string>>;
  using Reply = void;
  static Task<Reply> run(const ipc::CommandContext&, std::vector<std::string> lines) {
    // The lines are queued for the log's writer thread: nothing here blocks.
    co_return ipc::mapped(services::log_client_console(lines), ipc::from_system_error);
  }
};

struct LogClientError {
  static constexpr std::string_view name = "log_client_error";
  static constexpr std::array<std::string_view, 1> keys = {"payload"};
  using Args = std::tuple<dto::ClientErrorPayload>;
  using Reply = void;
  static constexpr ipc::Mode mode = ipc::Mode::Blocking;
  static ipc::CommandResult<Reply> run(const ipc::CommandContext& ctx, dto::ClientErrorPayload payload) {
    return ipc::mapped(services_of(ctx).system->log_client_error(payload), ipc::from_system_error);
  }
};

struct GetRecentLogs {
  static constexpr std::string_view name = "get_recent_logs";
  static constexpr std::array<std::string_view, 1> keys = {"limit"};
  using Args = std::tuple<std::optional<std::uint32_t>>;
  using Reply = std::vector<std::string>;
  static constexpr ipc::Mode mode = ipc::Mode::Blocking;
  static ipc::CommandResult<Reply> run(const ipc::CommandContext& ctx, std::optional<std::uint32_t> limit) {
    return ipc::mapped(services_of(ctx).system->recent_logs(limit.value_or(0)), ipc::from_system_error);
  }
};

// Shows the data folder in the file manager: the back end's own folder, nothing the page names.
struct OpenDataFolder {
  static constexpr std::string_view name = "open_data_folder";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = void;
  static constexpr ipc::Mode mode = ipc::Mode::Blocking;
  static ipc::CommandResult<Reply> run(const ipc::CommandContext& ctx) {
    if (auto opened = open_folder(services_of(ctx).system->data_folder()); !opened)
      return core::Err(dto::AppErrorDto::internal("Failed to open the data folder: " + opened.error().display()));
    return core::Ok;
  }
};

struct ExportBugReport {
  static constexpr std::string_view name = "export_bug_report";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = std::string;
  static constexpr ipc::Mode mode = ipc::Mode::Blocking;
  static ipc::CommandResult<Reply> run(const ipc::CommandContext& ctx) {
    auto path = services_of(ctx).system->export_bug_report();
    if (!path) return core::Err(ipc::from_system_error(path.error()));
    return path->string();
  }
};

struct GetBrowserRuntimeInfo {
  static constexpr std::string_view name = "get_browser_runtime_info";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = dto::BrowserRuntimeInfoDto;
  static constexpr std::string_view doc =
      " Reports the installed Chromium build, so the UI offers the version that actually runs.";
  static constexpr ipc::Mode mode = ipc::Mode::Blocking;
  static ipc::CommandResult<Reply> run(const ipc::CommandContext&) {
    return services::browser_runtime_info();
  }
};

struct SetUiZoom {
  static constexpr std::string_view name = "set_ui_zoom";
  static constexpr std::array<std::string_view, 1> keys = {"factor"};
  using Args = std::tuple<double>;
  using Reply = void;
  static constexpr std::string_view doc =
      " Zooms the whole interface of the window that calls it, like a browser's page zoom.\n The factor is not stored "
      "here: each window applies its own saved choice when it loads.";
  // The headless shell has no window to zoom: it refuses, as a window that cannot zoom does.
  static Task<Reply> run(const ipc::CommandContext& ctx, double factor) {
    services::SetZoom zoom;
    if (ctx.app) zoom = [app = ctx.app](double f) { return app->set_zoom(f); };
    co_return ipc::mapped(services::set_ui_zoom(zoom, factor), ipc::from_system_error);
  }
};

struct CmdGcCasStorage {
  static constexpr std::string_view name = "cmd_gc_cas_storage";
  static constexpr std::array<std::string_view, 2> keys = {"dryRun", "gracePeriodMins"};
  using Args = std::tuple<bool, std::uint64_t>;
  using Reply = proto::CasGcReport;
  static constexpr ipc::Mode mode = ipc::Mode::Blocking;
  static ipc::CommandResult<Reply> run(const ipc::CommandContext& ctx, bool dry_run, std::uint64_t grace_period_mins) {
    return ipc::mapped(services_of(ctx).system->collect_cas_garbage(dry_run, static_cast<double>(grace_period_mins)),
                       ipc::from_system_error);
  }
};

struct CmdGetCasStats {
  static constexpr std::string_view name = "cmd_get_cas_stats";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = dto::CasStatsDto;
  static constexpr ipc::Mode mode = ipc::Mode::Blocking;
  static ipc::CommandResult<Reply> run(const ipc::CommandContext& ctx) {
    return ipc::mapped(services_of(ctx).system->cas_stats(), ipc::from_system_error);
  }
};

struct CmdGetAppSettings {
  static constexpr std::string_view name = "cmd_get_app_settings";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = proto::AppSettings;
  static constexpr ipc::Mode mode = ipc::Mode::Blocking;
  static ipc::CommandResult<Reply> run(const ipc::CommandContext& ctx) {
    return ipc::mapped(services_of(ctx).system->load_settings(), ipc::from_system_error);
  }
};

struct CmdSaveAppSettings {
  static constexpr std::string_view name = "cmd_save_app_settings";
  static constexpr std::array<std::string_view, 1> keys = {"settings"};
  using Args = std::tuple<proto::AppSettings>;
  using Reply = proto::AppSettings;
  static constexpr ipc::Mode mode = ipc::Mode::Blocking;
  static ipc::CommandResult<Reply> run(const ipc::CommandContext& ctx, proto::AppSettings settings) {
    return ipc::mapped(services_of(ctx).system->save_settings(std::move(settings)), ipc::from_system_error);
  }
};

struct GetTelemetryConsent {
  static constexpr std::string_view name = "get_telemetry_consent";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = dto::TelemetryConsent;
  static constexpr std::string_view doc =
      " The user's telemetry choices (`decided == false` until the first-run question is answered).";
  static Task<Reply> run(const ipc::CommandContext& ctx) { co_return services_of(ctx).telemetry->consent(); }
};

struct SetTelemetryConsent {
  static constexpr std::string_view name = "set_telemetry_consent";
  static constexpr std::array<std::string_view, 2> keys = {"crashReports", "usageAnalytics"};
  using Args = std::tuple<bool, bool>;
  using Reply = dto::TelemetryConsent;
  static constexpr std::string_view doc = " Stores the user's choices; turning a kind off removes its queued events.";
  static constexpr ipc::Mode mode = ipc::Mode::Blocking;
  static ipc::CommandResult<Reply> run(const ipc::CommandContext& ctx, bool crash_reports, bool usage_analytics) {
    auto telemetry = services_of(ctx).telemetry;
    auto r = telemetry->set_consent(crash_reports, usage_analytics);
    if (!r) return core::Err(dto::AppErrorDto::internal(r.error().display()));
    return std::move(r).value();
  }
};

struct GetPendingTelemetry {
  static constexpr std::string_view name = "get_pending_telemetry";
  static constexpr std::array<std::string_view, 1> keys = {"limit"};
  using Args = std::tuple<std::optional<std::uint32_t>>;
  using Reply = dto::TelemetryQueueDto;
  static constexpr std::string_view doc = " The locally queued events, so the user can see exactly what would be sent.";
  static constexpr ipc::Mode mode = ipc::Mode::Blocking;
  static ipc::CommandResult<Reply> run(const ipc::CommandContext& ctx, std::optional<std::uint32_t> limit) {
    auto telemetry = services_of(ctx).telemetry;
    // At most 500 at a time; 100 when no limit is given.
    const std::size_t n = std::min<std::uint32_t>(limit.value_or(100), 500);
    auto r = telemetry->pending(n);
    if (!r) return core::Err(dto::AppErrorDto::internal(r.error().display()));
    return std::move(r).value();
  }
};

struct DeleteTelemetryData {
  static constexpr std::string_view name = "delete_telemetry_data";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = dto::TelemetryConsent;
  static constexpr std::string_view doc = " Deletes every queued event and replaces the install id.";
  static constexpr ipc::Mode mode = ipc::Mode::Blocking;
  static ipc::CommandResult<Reply> run(const ipc::CommandContext& ctx) {
    auto telemetry = services_of(ctx).telemetry;
    auto r = telemetry->delete_data();
    if (!r) return core::Err(dto::AppErrorDto::internal(r.error().display()));
    return std::move(r).value();
  }
};

// The tray's texts in the interface language; `language` names that language ("vi", "en", ...),
// which automatic run diagnoses answer in.
struct SetTrayLabels {
  static constexpr std::string_view name = "set_tray_labels";
  static constexpr std::array<std::string_view, 2> keys = {"labels", "language"};
  using Args = std::tuple<dto::TrayLabels, std::optional<std::string>>;
  using Reply = void;
  static Task<Reply> run(const ipc::CommandContext& ctx, dto::TrayLabels labels, std::optional<std::string> language) {
    if (auto checked = tray::validate(labels); !checked)
      co_return core::Err(ipc::from_refusal(checked.error()));
    services_of(ctx).surface->set_interface_texts(std::move(labels), std::move(language));
    co_return core::Ok;
  }
};

struct CheckActionAllowed {
  static constexpr std::string_view name = "check_action_allowed";
  static constexpr std::array<std::string_view, 2> keys = {"action", "target"};
  using Args = std::tuple<dto::GatedAction, std::optional<dto::ActionTarget>>;
  using Reply = dto::GateDecision;
  static Task<Reply> run(const ipc::CommandContext& ctx, dto::GatedAction action,
                         std::optional<dto::ActionTarget> target) {
    co_return services_of(ctx).gate->evaluate(action, target);
  }
};

}  // namespace

constexpr ipc::CommandEntry kGetSystemMetrics = ipc::command_entry<GetSystemMetrics>();
constexpr ipc::CommandEntry kLogClientConsole = ipc::command_entry<LogClientConsole>();
constexpr ipc::CommandEntry kLogClientError = ipc::command_entry<LogClientError>();
constexpr ipc::CommandEntry kGetRecentLogs = ipc::command_entry<GetRecentLogs>();
constexpr ipc::CommandEntry kExportBugReport = ipc::command_entry<ExportBugReport>();
constexpr ipc::CommandEntry kOpenDataFolder = ipc::command_entry<OpenDataFolder>();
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
