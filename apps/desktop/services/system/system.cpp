#include "desktop/services/system/system.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <zip.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>

#include <fmt/format.h>

#include "core/json/value.hpp"
#include "core/version.hpp"
#include "core/log/log.hpp"
#include "browser/launch/launcher.hpp"
#include "core/log/log_files.hpp"
#include "core/text.hpp"
#include "storage/profile_repo.hpp"
#include "storage/settings_repo.hpp"
#include "platform/owner_only.hpp"

namespace brindlecrest::desktop::services {

namespace {

constexpr std::string_view kSystemLog = "brindlecrest_desktop::commands::system_cmd";
constexpr std::string_view kFrontendTarget = "brindlecrest_desktop::frontend";
constexpr std::size_t kMaxConsoleLines = 500;
constexpr std::size_t kMaxConsoleLine = 8 * 1024;
// What a front-end error record keeps of each text.
constexpr std::size_t kMaxErrorName = 200;
constexpr std::size_t kMaxErrorMessage = 8 * 1024;
constexpr std::size_t kMaxErrorTrace = 64 * 1024;
constexpr std::size_t kBugReportLogLines = 5000;
constexpr std::size_t kBugReportErrorLines = 1000;

using errors::SystemError;

SystemError invalid(std::string text) { return {SystemError::Kind::InvalidInput, std::move(text)}; }
SystemError not_found(std::string text) { return {SystemError::Kind::NotFound, std::move(text)}; }
SystemError internal(std::string text) { return {SystemError::Kind::Internal, std::move(text)}; }

std::string cut(std::string_view text, std::size_t max) {
  if (text.size() <= max) return std::string(text);
  // Never split a character: back off to the start of the one at the cut.
  while (max > 0 && (static_cast<unsigned char>(text[max]) & 0xC0) == 0x80) --max;
  return std::string(text.substr(0, max)) + "...";
}

}  // namespace

// --- settings ---

grid::LimitsSource stored_admission_limits(storage::Database db) {
  return [db = std::move(db)] {
    auto settings = storage::SettingsRepository(db).load_app_settings();
    return settings ? grid::AdmissionLimits::from_settings(*settings) : grid::AdmissionLimits{};
  };
}

SystemResult<proto::AppSettings> load_settings(const storage::Database& db) {
  auto loaded = storage::SettingsRepository(db).load_app_settings();
  if (!loaded) return core::Err(SystemError::of(loaded.error()));
  return std::move(loaded).value();
}

SystemResult<void> save_settings(const storage::Database& db, const proto::AppSettings& s) {
  if (!std::isfinite(s.max_cpu_percent) || s.max_cpu_percent < 1 || s.max_cpu_percent > 100)
    return core::Err(invalid("Maximum CPU percent must be between 1 and 100"));
  if (s.max_active_browsers < 1) return core::Err(invalid("Maximum active browsers must be at least 1"));
  if (s.max_active_light_workers < 1) return core::Err(invalid("Maximum light workers must be at least 1"));
  if (s.log_retention_days < 1) return core::Err(invalid("Log retention must be at least 1 day"));
  if (s.cdp_timeout_ms < 1000) return core::Err(invalid("The DevTools time-out must be at least 1000 ms"));
  if (auto saved = storage::SettingsRepository(db).save_app_settings(s); !saved)
    return core::Err(SystemError::of(saved.error()));
  return core::Ok;
}

// --- figures and logs ---

dto::SystemMetricsPayload system_metrics(grid::SharedAdmission& admission, std::uint32_t active_browsers,
                                         std::uint32_t active_light_workers) {
  grid::NodeMetrics m;
  {
    std::lock_guard lock(admission.mu);
    m = admission.controller.metrics_snapshot("local", active_browsers, active_light_workers, 0);
  }
  dto::SystemMetricsPayload out;
  out.ram_total_bytes = m.ram_total_bytes;
  out.ram_used_bytes = m.ram_total_bytes > m.ram_available_bytes ? m.ram_total_bytes - m.ram_available_bytes : 0;
  out.ram_p95_bytes = m.ram_p95_bytes;
  out.cpu_usage_pct = m.cpu_usage_pct;
  out.active_browsers_count = active_browsers;
  out.active_light_workers_count = active_light_workers;
  out.is_admission_throttling = !m.can_admit;
  return out;
}

SystemResult<std::vector<std::string>> recent_logs(const platform::AppPaths& paths, std::uint32_t limit) {
  auto latest = core::log::latest_log_file(paths.logs_dir());
  if (!latest) return core::Err(internal("Failed to read the log folder: " + latest.error().message()));
  if (!*latest) return std::vector<std::string>{};
  auto lines = core::log::read_last_lines((*latest)->path, limit);
  if (!lines) return core::Err(internal("Failed to read the application log: " + lines.error().message()));
  return std::move(lines).value();
}

SystemResult<void> log_client_console(const std::vector<std::string>& lines) {
  const std::size_t n = std::min(lines.size(), kMaxConsoleLines);
  bool written = true;
  for (std::size_t i = 0; i < n; ++i)
    written = core::log::append_line(core::log::LineFile::kConsole, cut(lines[i], kMaxConsoleLine)) && written;
  if (lines.size() > n)
    core::log::warn(kFrontendTarget, "Console lines dropped", {{"count", std::to_string(lines.size() - n)}});
  if (!written) return core::Err(internal("Failed to write the console log"));
  return core::Ok;
}

std::string client_error_record(const dto::ClientErrorPayload& p) {
  const auto text = [](std::string& out, std::string_view value, std::size_t max) {
    core::json::append_string(out, cut(value, max));
  };
  const auto optional_text = [&](std::string& out, const std::optional<std::string>& value, std::size_t max) {
    if (value) text(out, *value, max);
    else out += "null";
  };
  std::string out = R"({"timestamp":)";
  text(out, p.timestamp, kMaxErrorName);
  out += R"(,"subsystem":"FRONTEND","level":"ERROR","error_message":)";
  text(out, p.message, kMaxErrorMessage);
  out += R"(,"error_name":)";
  text(out, p.error_name, kMaxErrorName);
  out += R"(,"stack_trace":)";
  optional_text(out, p.stack, kMaxErrorTrace);
  out += R"(,"context":{"component_stack":)";
  optional_text(out, p.component_stack, kMaxErrorTrace);
  out += R"(,"action":)";
  optional_text(out, p.action_context, kMaxErrorName);
  out += "}}";
  return out;
}

SystemResult<void> log_client_error(const RecordEvent& record, const dto::ClientErrorPayload& payload) {
  // The record below is the error log's entry; the application log notes it.
  core::log::info(kFrontendTarget, "Front-end error",
                  {{"error_name", cut(payload.error_name, kMaxErrorName)}, {"message", cut(payload.message, 2000)}});
  if (record) record({dto::TelemetryEvent::InterfaceCrashed{dto::error_kind_from_js_name(payload.error_name)}});
  if (!core::log::append_line(core::log::LineFile::kErrors, client_error_record(payload)))
    return core::Err(internal("Failed to write the error log"));
  return core::Ok;
}

std::string redact_secrets(std::string_view text) {
  static const std::regex kUrlCredentials(R"(([a-zA-Z][a-zA-Z0-9+.-]*://)[^/\s:@]*:[^/\s@]*@)");
  static const std::regex kNamed(
      R"(((?:pass(?:word|wd)?|secret|token|api[_-]?key|authorization|cookie|session|credential)[a-z_-]*)("?\s*[:=]\s*"?)(?:(?:Basic|Bearer)\s+)?[^\s",;&}]+)",
      std::regex::icase);
  static const std::regex kBearer(R"(\b(Bearer|Basic)\s+[A-Za-z0-9._~+/=-]+)");
  static const std::regex kSealed(R"(enc:v1:[0-9A-Fa-f]+)");
  std::string s(text);
  s = std::regex_replace(s, kUrlCredentials, "$1[redacted]@");
  s = std::regex_replace(s, kNamed, "$1$2[redacted]");
  s = std::regex_replace(s, kBearer, "$1 [redacted]");
  s = std::regex_replace(s, kSealed, "[redacted]");
  return s;
}

SystemResult<std::filesystem::path> export_bug_report(const platform::AppPaths& paths, const storage::Database& db,
                                                      std::int64_t unix_now) {
  std::vector<std::pair<std::string, std::string>> parts;
  const auto redacted_lines = [](const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += redact_secrets(l) + "\n";
    return out;
  };
  if (auto latest = core::log::latest_log_file(paths.logs_dir()); latest && *latest) {
    if (auto lines = core::log::read_last_lines((*latest)->path, kBugReportLogLines))
      parts.emplace_back("app.log", redacted_lines(*lines));
  }
  if (auto latest = core::log::latest_log_file(paths.logs_dir(), "errors.jsonl"); latest && *latest) {
    if (auto lines = core::log::read_last_lines((*latest)->path, kBugReportErrorLines))
      parts.emplace_back("errors.jsonl", redacted_lines(*lines));
  }
  if (auto settings = storage::SettingsRepository(db).load_app_settings())
    parts.emplace_back("settings.json", settings->serialize());
  std::string summary = fmt::format("created_at_unix: {}\n", unix_now);
  if (auto page = storage::ProfileRepository(db).query_profiles({.limit = 1}))
    summary += fmt::format("profiles: {}\n", page->total);
  const auto runtime = browser_runtime_info();
  summary += fmt::format("product: {} {}\n", core::kProductName, core::kVersion);
  summary += fmt::format("browser_version: {}\n", runtime.version.value_or("unknown"));
  parts.emplace_back("system.txt", summary);

  std::tm tm{};
  const std::time_t t = static_cast<std::time_t>(unix_now);
  gmtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  const auto dir = paths.root() / "bug_reports";
  if (auto made = platform::create_owner_only_dirs(dir); !made)
    return core::Err(internal("Failed to create the bug report folder: " + made.error().io.message()));
  const auto path = dir / fmt::format("brindlecrest-bugreport-{}.zip", stamp);

  const auto failed = [&](std::string why) { return core::Err(internal("Failed to write the bug report: " + why)); };
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!z) {
    zip_error_t e;
    zip_error_init_with_code(&e, error);
    std::string why = zip_error_strerror(&e);
    zip_error_fini(&e);
    return failed(why);
  }
  for (const auto& [name, content] : parts) {
    zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
    if (!src || zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
      if (src) zip_source_free(src);
      std::string why = zip_strerror(z);
      zip_discard(z);
      return failed(why);
    }
  }
  if (zip_close(z) != 0) {
    std::string why = zip_strerror(z);
    zip_discard(z);
    return failed(why);
  }
  // The archive library gives its file the mode of an ordinary new file; it holds the logs.
  if (::chmod(path.c_str(), platform::kOwnerOnlyFileMode) != 0) return failed(std::strerror(errno));
  return path;
}

namespace {

// What identifies one build of the executable at one path: a replaced or updated file differs
// in its inode, size or modification time.
struct ExecutableStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  friend bool operator==(const ExecutableStamp&, const ExecutableStamp&) = default;
};

std::optional<ExecutableStamp> executable_stamp(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  return ExecutableStamp{st.st_dev, st.st_ino, st.st_size,
                         static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

}  // namespace

dto::BrowserRuntimeInfoDto browser_runtime_info(const std::optional<std::filesystem::path>& configured,
                                                const browser::launch::SearchEnvironment& env,
                                                std::chrono::milliseconds version_limit) {
  dto::BrowserRuntimeInfoDto out;
  auto found = browser::launch::find_browser_executable(configured, env);
  if (!found) return out;
  out.executable_path = found->string();
  // The answer is kept per path while the file stays the same build, a version it would not
  // report included: asking starts the browser, and a front end asks on every screen that shows
  // the version. An ask that got no answer (too slow on a busy machine, failed) is asked again.
  struct Kept {
    ExecutableStamp stamp;
    std::optional<browser::launch::BrowserVersion> version;
  };
  static std::mutex mu;
  static std::map<std::string, Kept> kept;
  const auto stamp = executable_stamp(*found);
  std::optional<browser::launch::BrowserVersion> version;
  bool known = false;
  if (stamp) {
    std::lock_guard lock(mu);
    if (auto it = kept.find(*out.executable_path); it != kept.end() && it->second.stamp == *stamp) {
      version = it->second.version;
      known = true;
    }
  }
  if (!known) {
    version = browser::launch::installed_browser_version(*found);
    bool answered = version.has_value();
    if (!version) {
      auto report = browser::launch::cached_version_report(*found, version_limit);
      version = std::move(report.version);
      answered = report.answered;
    }
    // A file changed while it was asked is asked again next time.
    if (answered && stamp && executable_stamp(*found) == stamp) {
      std::lock_guard lock(mu);
      kept.insert_or_assign(*out.executable_path, Kept{*stamp, version});
    }
  }
  if (version) {
    out.version = version->full_version;
    out.major_version = version->major;
  }
  return out;
}

// --- windows ---

SystemResult<void> set_ui_zoom(const SetZoom& set_zoom, double factor) {
  if (!std::isfinite(factor) || factor < 0.5 || factor > 2.0)
    return core::Err(invalid("Zoom factor must be between 0.5 and 2.0"));
  if (!set_zoom || !set_zoom(factor)) return core::Err(internal("Failed to zoom the window"));
  return core::Ok;
}

core::Result<bool, platform::PlatformError> PlatformWindows::focus(std::uint32_t pid) {
  return platform::process::focus_browser_window(pid);
}

core::Result<bool, platform::PlatformError> PlatformWindows::place(std::uint32_t pid, platform::process::WindowRect rect) {
  return platform::process::place_browser_window(pid, rect);
}

core::Result<platform::process::WindowRect, platform::PlatformError> PlatformWindows::work_area() {
  return platform::process::screen_work_area();
}

bool process_alive(std::uint32_t pid) { return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

SystemResult<void> focus_profile_window(const ProfileActivity& activity, WindowLayer& windows, std::string_view id,
                                        const ProcessAlive& alive) {
  const auto pid = activity.browser_pid(id);
  if (!pid || !alive(*pid)) return core::Err(not_found(fmt::format("Browser process has exited for profile {}", id)));
  auto focused = windows.focus(*pid);
  if (!focused) return core::Err(internal(focused.error().display()));
  if (!*focused) return core::Err(not_found(fmt::format("Browser window not found for profile {}", id)));
  return core::Ok;
}

std::vector<platform::process::WindowRect> tile_rects(std::size_t count, platform::process::WindowRect area) {
  std::vector<platform::process::WindowRect> out;
  if (count == 0 || area.width <= 0 || area.height <= 0) return out;
  const auto cols = static_cast<std::int32_t>(std::ceil(std::sqrt(static_cast<double>(count))));
  const auto rows =
      static_cast<std::int32_t>((count + static_cast<std::size_t>(cols) - 1) / static_cast<std::size_t>(cols));
  const std::int32_t w = area.width / cols, h = area.height / rows;
  for (std::size_t i = 0; i < count; ++i) {
    const auto r = static_cast<std::int32_t>(i) / cols, c = static_cast<std::int32_t>(i) % cols;
    out.push_back({area.x + c * w, area.y + r * h, w, h});
  }
  return out;
}

SystemResult<std::uint32_t> tile_browser_windows(const ProfileActivity& activity, WindowLayer& windows,
                                                 const std::vector<std::string>& ids) {
  std::vector<std::uint32_t> pids;
  for (const auto& id : ids)
    if (auto pid = activity.browser_pid(id)) pids.push_back(*pid);
  if (pids.empty()) return 0u;
  auto area = windows.work_area();
  if (!area) return core::Err(internal(area.error().display()));
  const auto cells = tile_rects(pids.size(), *area);
  std::uint32_t placed = 0;
  for (std::size_t i = 0; i < pids.size(); ++i) {
    auto r = windows.place(pids[i], cells[i]);
    if (!r) return core::Err(internal(r.error().display()));
    if (*r) ++placed;
  }
  return placed;
}

// --- chunk store ---

SystemResult<dto::CasStatsDto> cas_stats(const storage::cas::CasStore& cas) {
  auto s = cas.stats();
  if (!s) return core::Err(SystemError::of(s.error()));
  const auto u = [](std::int64_t v) { return static_cast<std::uint64_t>(std::max<std::int64_t>(0, v)); };
  return dto::CasStatsDto::of(u(s->total_chunks), u(s->uncompressed_bytes), u(s->compressed_bytes));
}

SystemResult<proto::CasGcReport> collect_cas_garbage(const storage::cas::CasStore& cas, bool dry_run,
                                                     double grace_period_mins,
                                                     const std::shared_ptr<storage::SpaceReserve>& reserve) {
  if (!std::isfinite(grace_period_mins) || grace_period_mins < 0 || grace_period_mins > 525600)
    return core::Err(invalid("The grace period must be between 0 and 525600 minutes"));
  storage::cas::GcHooks hooks;
  if (reserve) hooks.make_room = [&reserve] { return reserve->release(); };
  auto r = cas.collect_garbage(dry_run, static_cast<std::uint64_t>(grace_period_mins), hooks);
  // The room a full disk made this (or a delete) give up is kept back again from what it freed.
  if (reserve && !dry_run) (void)reserve->keep();
  if (!r) return core::Err(SystemError::of(r.error()));
  if (!dry_run && r->unreadable_manifests > 0)
    return core::Err(internal(
        fmt::format("Nothing was removed: {} stored snapshot lists cannot be read, so the chunks in use are not known",
                    r->unreadable_manifests)));
  return proto::CasGcReport{r->total_chunks_scanned, r->active_chunks, r->reclaimed_chunks,
                            r->reclaimed_bytes,      r->duration_ms,   r->dry_run};
}

dto::SystemMetricsPayload SystemService::metrics() const {
  const std::uint32_t browsers = deps_.running_browsers ? deps_.running_browsers() : 0;
  const std::uint32_t light = deps_.running_light ? deps_.running_light() : 0;
  auto out = system_metrics(*deps_.admission, browsers, light);
  if (deps_.browser_guards) {
    auto guards = deps_.browser_guards();
    dto::set_guard_states(out, std::move(guards.guarded), std::move(guards.unguarded));
  }
  return out;
}

SystemResult<std::vector<std::string>> SystemService::recent_logs(std::uint32_t limit) const {
  return services::recent_logs(deps_.paths, limit);
}

SystemResult<void> SystemService::log_client_error(const dto::ClientErrorPayload& payload) const {
  return services::log_client_error(deps_.record_event, payload);
}

SystemResult<std::filesystem::path> SystemService::export_bug_report() const {
  return services::export_bug_report(deps_.paths, deps_.db, deps_.db.unix_now());
}

SystemResult<dto::CasStatsDto> SystemService::cas_stats() const {
  if (!deps_.cas) return core::Err(internal("The chunk store is not open"));
  return services::cas_stats(*deps_.cas);
}

SystemResult<proto::CasGcReport> SystemService::collect_cas_garbage(bool dry_run, double grace_period_mins) const {
  if (!deps_.cas) return core::Err(internal("The chunk store is not open"));
  return services::collect_cas_garbage(*deps_.cas, dry_run, grace_period_mins, deps_.space_reserve);
}

SystemResult<proto::AppSettings> SystemService::load_settings() const { return services::load_settings(deps_.db); }

SystemResult<proto::AppSettings> SystemService::save_settings(proto::AppSettings settings) const {
  if (auto saved = services::save_settings(deps_.db, settings); !saved) return core::Err(saved.error());
  return settings;
}

}  // namespace brindlecrest::desktop::services
