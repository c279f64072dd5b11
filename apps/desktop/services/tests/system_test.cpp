#include <gtest/gtest.h>

#include <zip.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <map>

#include "core/json/value.hpp"
#include "core/log/capture.hpp"
#include "core/log/log_files.hpp"
#include "desktop/ipc/error_map.hpp"
#include "desktop/services/system/system.hpp"
#include "services_support.hpp"
#include "storage/cas/db.hpp"
#include "storage/settings_repo.hpp"

namespace brindlecrest::desktop::services {
namespace {

using testing::DataFolder;
using testing::FakeActivity;
using platform::process::WindowRect;

class FixedTelemetry final : public grid::SystemTelemetry {
 public:
  void refresh_memory() override {}
  void refresh_cpu() override {}
  std::uint64_t available_memory_bytes() const override { return 6ull << 30; }
  std::uint64_t total_memory_bytes() const override { return 16ull << 30; }
  float cpu_usage_percent() const override { return 42.5f; }
};

TEST(Settings, SavingStoresTheSettingsAndPutsTheAdmissionLimitsInForceAtOnce) {
  DataFolder data;
  EXPECT_EQ(*load_settings(data.db), proto::AppSettings{});
  const auto limits = stored_admission_limits(data.db);
  EXPECT_EQ(limits().max_active_browsers, 50u);

  proto::AppSettings s;
  s.max_active_browsers = 3;
  s.max_cpu_percent = 75;
  ASSERT_TRUE(save_settings(data.db, s));
  EXPECT_EQ(limits().max_active_browsers, 3u);
  EXPECT_EQ(limits().max_cpu_percent, 75.0f);
  EXPECT_EQ(load_settings(data.db)->max_active_browsers, 3u);

  const struct {
    void (*change)(proto::AppSettings&);
    std::string_view message;
  } kRefused[] = {
      {[](proto::AppSettings& x) { x.max_cpu_percent = std::numeric_limits<float>::quiet_NaN(); },
       "Maximum CPU percent must be between 1 and 100"},
      {[](proto::AppSettings& x) { x.max_cpu_percent = 150; }, "Maximum CPU percent must be between 1 and 100"},
      {[](proto::AppSettings& x) { x.max_active_browsers = 0; }, "Maximum active browsers must be at least 1"},
      {[](proto::AppSettings& x) { x.cdp_timeout_ms = 5; }, "The DevTools time-out must be at least 1000 ms"},
  };
  for (const auto& c : kRefused) {
    proto::AppSettings bad = s;
    c.change(bad);
    EXPECT_EQ(ipc::from_system_error(save_settings(data.db, bad).error()),
              dto::AppErrorDto::invalid_input(std::string(c.message)));
  }
  EXPECT_EQ(limits().max_active_browsers, 3u);
}

TEST(SystemMetrics, ReportsTheControllersReadingAndWhetherItThrottles) {
  DataFolder data;
  grid::SharedAdmission admission(grid::AdmissionController(stored_admission_limits(data.db), [] {
    return core::Result<std::unique_ptr<grid::SystemTelemetry>, grid::SystemInfoError>(
        std::make_unique<FixedTelemetry>());
  }));
  auto m = system_metrics(admission, 2, 1);
  EXPECT_EQ(m.ram_total_bytes, 16ull << 30);
  EXPECT_EQ(m.ram_used_bytes, 10ull << 30);
  EXPECT_EQ(m.cpu_usage_pct, 42.5f);
  EXPECT_EQ(m.active_browsers_count, 2u);
  EXPECT_FALSE(m.is_admission_throttling);
  proto::AppSettings tight;
  tight.max_active_browsers = 2;
  ASSERT_TRUE(save_settings(data.db, tight));
  EXPECT_TRUE(system_metrics(admission, 2, 1).is_admission_throttling);

  grid::SharedAdmission blind(grid::AdmissionController(stored_admission_limits(data.db), [] {
    return core::Result<std::unique_ptr<grid::SystemTelemetry>, grid::SystemInfoError>(
        core::Err(grid::SystemInfoError{"no /proc"}));
  }));
  auto unknown = system_metrics(blind, 0, 0);
  EXPECT_EQ(unknown.ram_total_bytes, 0u);  // nothing measured, nothing made up
  EXPECT_TRUE(unknown.is_admission_throttling);
}

TEST(Logs, RecentLinesAreTheLastOrEveryLine) {
  DataFolder data;
  EXPECT_TRUE(recent_logs(data.paths, 10)->empty());
  std::filesystem::create_directories(data.paths.logs_dir());
  {
    std::ofstream log(data.paths.logs_dir() / "app.log");
    for (int i = 1; i <= 300; ++i) log << "line " << i << "\n";
  }
  auto last = recent_logs(data.paths, 3);
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, (std::vector<std::string>{"line 298", "line 299", "line 300"}));
  auto all = recent_logs(data.paths, 0);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 300u);
  EXPECT_EQ(all->front(), "line 1");
}

// The front end's errors become the error log's own records, through the logger's writer (one
// line each, nothing else beside them), and its console lines go to console.log.
TEST(Logs, TheFrontEndsErrorsAndConsoleLinesReachTheirFilesThroughTheLogger) {
  DataFolder data;
  std::vector<dto::TelemetryEvent> recorded;
  const RecordEvent record = [&](const dto::TelemetryEvent& e) { recorded.push_back(e); };
  const dto::ClientErrorPayload bare{
      .timestamp = "2026-01-01T00:00:00Z", .error_name = "TypeError", .message = "x is undefined"};
  const dto::ClientErrorPayload full{.timestamp = "2026-01-01T00:00:01Z",
                                     .error_name = "ReactRenderError",
                                     .message = "boom \"quoted\"",
                                     .stack = "at f (app.js:1)",
                                     .component_stack = "in App",
                                     .action_context = "ReactErrorBoundary"};
  EXPECT_EQ(ipc::from_system_error(log_client_error(record, bare).error()),
            dto::AppErrorDto::internal("Failed to write the error log"))
      << "no logger: the record is lost and the caller is told";
  EXPECT_EQ(ipc::from_system_error(log_client_console({"a"}).error()),
            dto::AppErrorDto::internal("Failed to write the console log"));
  {
    core::log::ScopedLogFiles files(data.paths.logs_dir());
    ASSERT_TRUE(log_client_error(record, bare));
    ASSERT_TRUE(log_client_error(nullptr, full));
    ASSERT_TRUE(log_client_console({"[t] [LOG] one", "[t] [ERROR] two"}));
  }
  const auto errors = core::log::latest_log_file(data.paths.logs_dir(), "errors.jsonl");
  ASSERT_TRUE(errors && *errors);
  EXPECT_EQ(brindlecrest::testing::read_text((*errors)->path),
            R"({"timestamp":"2026-01-01T00:00:00Z","subsystem":"FRONTEND","level":"ERROR",)"
            R"("error_message":"x is undefined","error_name":"TypeError","stack_trace":null,)"
            R"("context":{"component_stack":null,"action":null}})"
            "\n"
            R"({"timestamp":"2026-01-01T00:00:01Z","subsystem":"FRONTEND","level":"ERROR",)"
            R"x("error_message":"boom \"quoted\"","error_name":"ReactRenderError","stack_trace":"at f (app.js:1)",)x"
            R"("context":{"component_stack":"in App","action":"ReactErrorBoundary"}})"
            "\n");
  EXPECT_EQ(brindlecrest::testing::read_text(data.paths.logs_dir() / "console.log"),
            "[t] [LOG] one\n[t] [ERROR] two\n");
  EXPECT_EQ(recorded,
            (std::vector<dto::TelemetryEvent>{{dto::TelemetryEvent::InterfaceCrashed{dto::ErrorKind::TypeError}},
                                              {dto::TelemetryEvent::InterfaceCrashed{dto::ErrorKind::TypeError}}}))
      << "one for the call without a logger, one for the call that wrote";
}

TEST(Logs, AFrontEndErrorRecordKeepsSaneLengths) {
  const dto::ClientErrorPayload huge{.timestamp = std::string(1000, 't'),
                                     .error_name = std::string(1000, 'n'),
                                     .message = std::string(1 << 20, 'm'),
                                     .stack = std::string(1 << 20, 's'),
                                     .component_stack = std::string(1 << 20, 'c'),
                                     .action_context = std::string(1000, 'a')};
  const auto record = client_error_record(huge);
  EXPECT_LT(record.size(), 150u * 1024);
  auto v = core::json::parse(record);
  ASSERT_TRUE(v) << record.substr(0, 200);
  EXPECT_EQ(v->get_string("subsystem"), "FRONTEND");
  EXPECT_TRUE(v->get_string("error_message")->starts_with("mmm"));
}

std::map<std::string, std::string> unzip(const std::filesystem::path& path) {
  std::map<std::string, std::string> out;
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (!z) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    std::string content(st.size, '\0');
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    zip_fread(f, content.data(), st.size);
    zip_fclose(f);
    out[st.name] = content;
  }
  zip_discard(z);
  return out;
}

TEST(BugReport, SecretsAreRemovedFromTheArchivedLogs) {
  const struct {
    std::string_view in, out;
  } kCases[] = {
      {"proxy http://bob:hunter2@10.0.0.1:8080 up", "proxy http://[redacted]@10.0.0.1:8080 up"},
      {"password=hunter2 next", "password=[redacted] next"},
      {R"({"api_key":"sk-123","name":"ok"})", R"({"api_key":"[redacted]","name":"ok"})"},
      {"Proxy-Authorization: Basic Ym9iOmh1bnRlcjI=", "Proxy-Authorization: [redacted]"},
      {"sent Bearer abc.def-ghi", "sent Bearer [redacted]"},
      {"stored enc:v1:00ff12", "stored [redacted]"},
      {"nothing secret here", "nothing secret here"},
  };
  for (const auto& c : kCases) EXPECT_EQ(redact_secrets(c.in), c.out) << c.in;

  DataFolder data;
  std::filesystem::create_directories(data.paths.logs_dir());
  std::ofstream(data.paths.logs_dir() / "app.log") << "start\nrelay to socks5://u:topsecret@h:1080\n";
  std::ofstream(data.paths.logs_dir() / "errors.jsonl") << R"({"message":"token=abc123"})"
                                                        << "\n";
  auto path = export_bug_report(data.paths, data.db, 1'780'000'000);
  ASSERT_TRUE(path) << path.error().display();
  EXPECT_EQ(path->filename(), "brindlecrest-bugreport-20260528-202640.zip");
  const auto files = unzip(*path);
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files.at("app.log"), "start\nrelay to socks5://[redacted]@h:1080\n");
  EXPECT_EQ(files.at("errors.jsonl").find("abc123"), std::string::npos);
  EXPECT_NE(files.at("settings.json").find("max_active_browsers"), std::string::npos);
  EXPECT_NE(files.at("system.txt").find("profiles: 0"), std::string::npos);
}

class FakeWindows final : public WindowLayer {
 public:
  std::map<std::uint32_t, WindowRect> placed;
  std::vector<std::uint32_t> focused;
  std::vector<std::uint32_t> windowless;
  core::Result<bool, platform::PlatformError> focus(std::uint32_t pid) override {
    focused.push_back(pid);
    return std::find(windowless.begin(), windowless.end(), pid) == windowless.end();
  }
  core::Result<bool, platform::PlatformError> place(std::uint32_t pid, WindowRect rect) override {
    if (std::find(windowless.begin(), windowless.end(), pid) != windowless.end()) return false;
    placed[pid] = rect;
    return true;
  }
  core::Result<WindowRect, platform::PlatformError> work_area() override { return WindowRect{0, 30, 1920, 1050}; }
};

TEST(Windows, FocusNamesTheProfileWhoseBrowserIsGoneOrWindowless) {
  FakeActivity activity;
  FakeWindows windows;
  activity.set("a", {.running_mode = dto::SessionMode::Chrome, .pid = 100});
  activity.set("b", {.running_mode = dto::SessionMode::Chrome, .pid = 200});
  activity.set("dead", {.running_mode = dto::SessionMode::Chrome, .pid = 300});
  windows.windowless = {200};
  const auto alive = [](std::uint32_t pid) { return pid != 300; };
  EXPECT_TRUE(focus_profile_window(activity, windows, "a", alive));
  EXPECT_EQ(ipc::from_system_error(focus_profile_window(activity, windows, "b", alive).error()),
            dto::AppErrorDto::not_found("Browser window not found for profile b"));
  EXPECT_EQ(ipc::from_system_error(focus_profile_window(activity, windows, "dead", alive).error()),
            dto::AppErrorDto::not_found("Browser process has exited for profile dead"));
  EXPECT_EQ(ipc::from_system_error(focus_profile_window(activity, windows, "idle", alive).error()),
            dto::AppErrorDto::not_found("Browser process has exited for profile idle"));
  EXPECT_EQ(windows.focused, (std::vector<std::uint32_t>{100, 200}));
}

TEST(Windows, TilingFillsTheWorkAreaInANearSquareGrid) {
  const auto cells = tile_rects(5, {0, 30, 1920, 1050});
  ASSERT_EQ(cells.size(), 5u);  // three columns, two rows
  EXPECT_EQ(cells[0].x, 0);
  EXPECT_EQ(cells[0].y, 30);
  EXPECT_EQ(cells[2].x, 1280);
  EXPECT_EQ(cells[3].y, 30 + 525);
  EXPECT_EQ(cells[4].width, 640);
  EXPECT_EQ(cells[4].height, 525);
  EXPECT_TRUE(tile_rects(0, {0, 0, 100, 100}).empty());

  FakeActivity activity;
  FakeWindows windows;
  activity.set("a", {.running_mode = dto::SessionMode::Chrome, .pid = 100});
  activity.set("b", {.running_mode = dto::SessionMode::Chrome, .pid = 200});
  activity.set("c", {.running_mode = dto::SessionMode::Chrome, .pid = 300});
  windows.windowless = {200};
  EXPECT_EQ(tile_browser_windows(activity, windows, {"a", "idle", "b", "c"}).value(), 2u);
  EXPECT_EQ(windows.placed.at(300).y, 30 + 525);  // third cell of a two-by-two grid
  EXPECT_EQ(tile_browser_windows(activity, windows, {"idle"}).value(), 0u);
}

TEST(Windows, ZoomFactorIsCheckedBeforeTheWindowIsAsked) {
  std::vector<double> asked;
  const SetZoom zoom = [&](double f) {
    asked.push_back(f);
    return f != 1.25;
  };
  for (double bad : {0.49, 2.01, std::nan(""), std::numeric_limits<double>::infinity()})
    EXPECT_EQ(ipc::from_system_error(set_ui_zoom(zoom, bad).error()),
              dto::AppErrorDto::invalid_input("Zoom factor must be between 0.5 and 2.0"));
  EXPECT_TRUE(set_ui_zoom(zoom, 0.5));
  EXPECT_TRUE(set_ui_zoom(zoom, 2.0));
  EXPECT_EQ(ipc::from_system_error(set_ui_zoom(zoom, 1.25).error()),
            dto::AppErrorDto::internal("Failed to zoom the window"));
  EXPECT_EQ(asked, (std::vector<double>{0.5, 2.0, 1.25}));
}

TEST(ChunkStore, StatisticsAndCollectionOfAnEmptyStore) {
  DataFolder data;
  auto cas = storage::cas::CasStore::open(data.paths.cas_dir(), storage::cas::SnapshotDb(data.db.pool()));
  ASSERT_TRUE(cas) << cas.error().display();
  auto stats = cas_stats(*cas);
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->total_chunks, 0u);
  EXPECT_EQ(stats->compression_ratio, 0.0);
  auto report = collect_cas_garbage(*cas, true, 60);
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_TRUE(report->dry_run);
  EXPECT_EQ(report->reclaimed_chunks, 0u);
  for (double bad : {-1.0, 1e12, std::nan("")})
    EXPECT_EQ(ipc::from_system_error(collect_cas_garbage(*cas, false, bad).error()),
              dto::AppErrorDto::invalid_input("The grace period must be between 0 and 525600 minutes"));
}

TEST(BrowserRuntime, NamesTheConfiguredBrowserOrNothing) {
  brindlecrest::testing::TempDir dir;
  const browser::launch::SearchEnvironment nowhere{[](const char*) { return std::optional<std::string>(); },
                                                   dir.path()};
  const auto none = browser_runtime_info(std::nullopt, nowhere);
  EXPECT_FALSE(none.executable_path);
  EXPECT_FALSE(none.major_version);
  const auto missing = browser_runtime_info(dir / "no-browser", nowhere);
  EXPECT_FALSE(missing.executable_path);
}

// The version is asked of the executable once per build of it: an answer without a version
// (a launcher script that adds words of its own to the browser's) is kept as well, and a changed
// file is asked again.
TEST(BrowserRuntime, AsksTheExecutableAgainOnlyWhenItChanges) {
  brindlecrest::testing::TempDir dir;
  const auto exe = dir / "bin" / "browser";
  const auto asked = dir / "asked.txt";
  std::filesystem::create_directories(exe.parent_path());
  const auto write_script = [&](const std::string& reply) {
    const auto next = dir / "bin" / ".browser.next";
    std::ofstream(next) << "#!/bin/sh\necho asked >> '" << asked.string() << "'\necho '" << reply << "'\n";
    std::filesystem::permissions(next, std::filesystem::perms::owner_all);
    std::filesystem::rename(next, exe);  // a new file, as an update installs it
  };
  const auto times_asked = [&] {
    std::ifstream in(asked);
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  };
  const browser::launch::SearchEnvironment nowhere{[](const char*) { return std::optional<std::string>(); },
                                                   dir.path()};
  write_script("Browser 120.0.1.2 built by a packager (stable)");
  for (int i = 0; i < 3; ++i) {
    const auto info = browser_runtime_info(exe, nowhere);
    EXPECT_EQ(info.executable_path, exe.string());
    EXPECT_FALSE(info.version);
  }
  EXPECT_EQ(times_asked(), 1);

  write_script("Browser 121.0.6167.85");
  auto info = browser_runtime_info(exe, nowhere);
  EXPECT_EQ(info.version, "121.0.6167.85");
  EXPECT_EQ(info.major_version, 121u);
  info = browser_runtime_info(exe, nowhere);
  EXPECT_EQ(info.version, "121.0.6167.85");
  EXPECT_EQ(times_asked(), 2);
}

// An ask slower than its limit is no answer: the next call asks again and shows the version.
TEST(BrowserRuntime, AnAskThatTookTooLongIsAskedAgain) {
  brindlecrest::testing::TempDir dir;
  const auto exe = dir / "bin" / "browser";
  const auto slowed = dir / "slowed";
  std::filesystem::create_directories(exe.parent_path());
  std::ofstream(exe) << "#!/bin/sh\nif [ ! -e '" << slowed.string() << "' ]; then : > '" << slowed.string()
                     << "'; sleep 5; fi\necho 'Browser 122.0.6261.57'\n";
  std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
  const browser::launch::SearchEnvironment nowhere{[](const char*) { return std::optional<std::string>(); },
                                                   dir.path()};
  const auto limit = std::chrono::milliseconds(200);
  EXPECT_FALSE(browser_runtime_info(exe, nowhere, limit).version) << "the first ask was cut short";
  ASSERT_TRUE(std::filesystem::exists(slowed));
  const auto info = browser_runtime_info(exe, nowhere, limit);
  EXPECT_EQ(info.version, "122.0.6261.57");
  EXPECT_EQ(info.major_version, 122u);
}

}  // namespace
}  // namespace brindlecrest::desktop::services
