#pragma once

// The system commands' work: machine figures, the application log, the front end's own log
// lines and errors, the bug-report archive, the browser build, the window zoom, the chunk store's
// figures and collection, and the profile windows' focus and tiling. Blocking.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/launch/executable.hpp"
#include "core/result.hpp"
#include "desktop/dto/run_records.hpp"
#include "desktop/dto/system_records.hpp"
#include "desktop/errors/system_error.hpp"
#include "desktop/services/profiles/profile_activity.hpp"
#include "desktop/services/profiles/profile_service.hpp"
#include "grid/admission.hpp"
#include "grid/guard_states.hpp"
#include "platform/app_paths.hpp"
#include "platform/browser_window.hpp"
#include "proto/settings.hpp"
#include "storage/cas/cas_store.hpp"
#include "storage/database.hpp"
#include "storage/space_reserve.hpp"

namespace brindlecrest::desktop::services {

template <class T>
using SystemResult = core::Result<T, errors::SystemError>;

// --- settings ---

// The admission limits read from the stored settings at every call (the defaults when they cannot
// be read), so a saved change is in force for the next start at once.
grid::LimitsSource stored_admission_limits(storage::Database db);

SystemResult<proto::AppSettings> load_settings(const storage::Database& db);
// Refuses values no machine can work with ("Maximum CPU percent must be between 1 and 100", ...)
// and stores the rest.
SystemResult<void> save_settings(const storage::Database& db, const proto::AppSettings& settings);

// --- figures and logs ---

// Memory and processor figures of the admission controller's latest reading, and whether it
// would refuse a start now.
dto::SystemMetricsPayload system_metrics(grid::SharedAdmission& admission, std::uint32_t active_browsers,
                                         std::uint32_t active_light_workers);

// The last `limit` lines (every line when 0) of the current application log; none when nothing
// was logged yet.
SystemResult<std::vector<std::string>> recent_logs(const platform::AppPaths& paths, std::uint32_t limit);
// The front end's console lines appended to `logs/console.log` through the logger's writer (at
// most 500 a call, 8 KiB a line); "Failed to write the console log" when it takes none.
SystemResult<void> log_client_console(const std::vector<std::string>& lines);
// The front end's error as one `errors.jsonl` record: "timestamp", "subsystem" "FRONTEND",
// "level" "ERROR", "error_message", "error_name", "stack_trace" and "context" with
// "component_stack" and "action" (texts cut at 200 characters for names, 8 KiB for the message
// and 64 KiB for traces).
std::string client_error_record(const dto::ClientErrorPayload& payload);
// Appends the record through the logger's error-log writer, notes the error in the application
// log and queues the crash event (its kind only); "Failed to write the error log" when the
// writer does not take it.
SystemResult<void> log_client_error(const RecordEvent& record, const dto::ClientErrorPayload& payload);

// Passwords, tokens, cookies, keys, sealed values and the credentials of addresses replaced by
// "[redacted]".
std::string redact_secrets(std::string_view text);
// A zip file "brindlecrest-bugreport-<date>-<time>.zip" in the `bug_reports` folder of the data
// root holding the recent application log and front-end errors with secrets removed, the
// settings and a system summary; its path.
SystemResult<std::filesystem::path> export_bug_report(const platform::AppPaths& paths, const storage::Database& db,
                                                      std::int64_t unix_now);

// The browser profiles are started with: its path, full version and major version, each none
// when not found. The version is asked of the executable once per build of the file at its path
// (inode, size, modification time) and kept for the process, an answer without one included;
// an ask that was not answered within `version_limit` is made again on the next call.
dto::BrowserRuntimeInfoDto browser_runtime_info(
    const std::optional<std::filesystem::path>& configured = std::nullopt,
    const browser::launch::SearchEnvironment& env = browser::launch::SearchEnvironment::process(),
    std::chrono::milliseconds version_limit = std::chrono::seconds(5));

// --- windows ---

// The main window's zoom; false when the window refuses.
using SetZoom = std::function<bool(double factor)>;
// "Zoom factor must be between 0.5 and 2.0" for anything else (not finite included), "Failed
// to zoom the window" when the window refuses.
SystemResult<void> set_ui_zoom(const SetZoom& set_zoom, double factor);

// The window layer the focus and tiling commands work through (the platform's by default).
class WindowLayer {
 public:
  virtual ~WindowLayer() = default;
  virtual core::Result<bool, platform::PlatformError> focus(std::uint32_t pid) = 0;
  virtual core::Result<bool, platform::PlatformError> place(std::uint32_t pid, platform::process::WindowRect rect) = 0;
  virtual core::Result<platform::process::WindowRect, platform::PlatformError> work_area() = 0;
};
class PlatformWindows final : public WindowLayer {
 public:
  core::Result<bool, platform::PlatformError> focus(std::uint32_t pid) override;
  core::Result<bool, platform::PlatformError> place(std::uint32_t pid, platform::process::WindowRect rect) override;
  core::Result<platform::process::WindowRect, platform::PlatformError> work_area() override;
};

// Whether a process still runs; the default asks the system.
using ProcessAlive = std::function<bool(std::uint32_t pid)>;
bool process_alive(std::uint32_t pid);

// "Browser process has exited for profile <id>" when it does not run, "Browser window not found
// for profile <id>" when it has no window.
SystemResult<void> focus_profile_window(const ProfileActivity& activity, WindowLayer& windows, std::string_view id,
                                        const ProcessAlive& alive = process_alive);
// `count` cells of a near-square grid filling the area row by row.
std::vector<platform::process::WindowRect> tile_rects(std::size_t count, platform::process::WindowRect area);
// The running profiles' windows (those given, in order) placed in one grid; the number placed.
SystemResult<std::uint32_t> tile_browser_windows(const ProfileActivity& activity, WindowLayer& windows,
                                                 const std::vector<std::string>& ids);

// --- chunk store ---

SystemResult<dto::CasStatsDto> cas_stats(const storage::cas::CasStore& cas);
// A grace period of more than a year is refused; a real run that found unreadable manifests
// removed nothing and says so. On a full disk a real run gives up `reserve` for the room it
// needs, and keeps it back again from what it freed.
SystemResult<proto::CasGcReport> collect_cas_garbage(const storage::cas::CasStore& cas, bool dry_run,
                                                     double grace_period_mins,
                                                     const std::shared_ptr<storage::SpaceReserve>& reserve = nullptr);

// --- the commands' service ---

struct SystemServiceDeps {
  storage::Database db;
  platform::AppPaths paths{""};
  std::optional<storage::cas::CasStore> cas;  // none: the chunk store's figures are unavailable
  // Kept back again once a collection has freed room.
  std::shared_ptr<storage::SpaceReserve> space_reserve;
  std::shared_ptr<grid::SharedAdmission> admission;
  // The browsers running now, and the profiles running in light mode.
  std::function<std::uint32_t()> running_browsers;
  std::function<std::uint32_t()> running_light;
  // The running browsers, by whether their fingerprint guard is attached.
  std::function<grid::GuardStates()> browser_guards;
  RecordEvent record_event;  // none: nothing is recorded
};

// The system commands' work on the application's own parts.
class SystemService {
 public:
  explicit SystemService(SystemServiceDeps deps) : deps_(std::move(deps)) {}

  dto::SystemMetricsPayload metrics() const;
  SystemResult<std::vector<std::string>> recent_logs(std::uint32_t limit) const;
  SystemResult<void> log_client_error(const dto::ClientErrorPayload& payload) const;
  SystemResult<std::filesystem::path> export_bug_report() const;
  // The folder the application keeps its data in.
  const std::filesystem::path& data_folder() const { return deps_.paths.root(); }
  SystemResult<dto::CasStatsDto> cas_stats() const;
  SystemResult<proto::CasGcReport> collect_cas_garbage(bool dry_run, double grace_period_mins) const;
  SystemResult<proto::AppSettings> load_settings() const;
  // The settings as stored.
  SystemResult<proto::AppSettings> save_settings(proto::AppSettings settings) const;

 private:
  SystemServiceDeps deps_;
};

}  // namespace brindlecrest::desktop::services
