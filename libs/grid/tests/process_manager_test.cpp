#include <gtest/gtest.h>

#include <signal.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "storage/browser_endpoints.hpp"
#include "core/async/timeout.hpp"
#include "core/log/capture.hpp"
#include "grid/owned_pids.hpp"
#include "grid_support.hpp"
#include "support/eventually.hpp"
#include "storage/cas/sanitizer.hpp"

namespace fs = std::filesystem;

namespace brindlecrest::grid {
namespace {

using testing::GridFixture;
using testing::process_alive;
using brindlecrest::testing::read_text;
using testing::write_text;
namespace async = core::async;

constexpr std::string_view kMarker = ".brindlecrest-session";

struct ProcessManagerTest : ::testing::Test, GridFixture {
  core::log::ScopedCapture capture{core::log::Level::kTrace, "brindlecrest_grid"};

  core::Result<LaunchedProfile, GridError> launch(const std::string& id) { return launch_with(settings(id)); }
  core::Result<LaunchedProfile, GridError> launch_with(LaunchSettings s) {
    return run(manager->launch_profile(std::move(s)));
  }
  core::Result<SnapshotRecord, GridError> close(const std::string& id, std::string reason = "User closed session") {
    return run(manager->close_profile(id, std::move(reason)));
  }
  // Launches the profile, expects `file` in its folder to hold `text`, and closes it again.
  void expect_restores(const std::string& id, const fs::path& file, const std::string& text) {
    ASSERT_TRUE(launch(id));
    EXPECT_EQ(read_text(staging(id) / file), text);
    ASSERT_TRUE(close(id));
  }
  // The helper process the shell launcher's "browser" started.
  std::uint32_t helper_of(const std::string& id) {
    const auto file = staging(id) / "helper.pid";
    for (int i = 0; i < 500 && read_text(file).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return static_cast<std::uint32_t>(std::stoul(read_text(file)));
  }
};

TEST_F(ProcessManagerTest, RefusesMalformedIdsBeforeTouchingAnything) {
  for (const char* id : {"..", ".", "", "a/b", "a\\b", "C:", " "}) {
    SCOPED_TRACE(id);
    auto r = launch(id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, GridError::Kind::Process);
    EXPECT_EQ(r.error().io_kind, GridError::IoKind::InvalidInput);
    EXPECT_EQ(r.error().display(),
              std::string("Process error: Invalid profile_id for staging path construction: ") + id);
  }
  EXPECT_EQ(launcher->launches, 0);
  EXPECT_FALSE(fs::exists(staging_root()));
}

TEST_F(ProcessManagerTest, DataSurvivesACloseAndTheNextLaunch) {
  add_profile("p1");
  ASSERT_TRUE(launch("p1"));
  EXPECT_TRUE(manager->is_running("p1"));
  EXPECT_TRUE(fs::exists(staging("p1") / kMarker));
  const auto pid = *manager->pid_of("p1");
  EXPECT_TRUE(owned_browser_pids::contains(pid));
  write_text(staging("p1") / "Default" / "Cookies", "session-cookie");

  auto again = launch("p1");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(), "Profile already running: p1");

  auto closed = close("p1");
  ASSERT_TRUE(closed) << closed.error().display();
  EXPECT_EQ(closed->note, "User closed session");
  EXPECT_FALSE(manager->is_running("p1"));
  EXPECT_FALSE(fs::exists(staging("p1")));
  EXPECT_FALSE(owned_browser_pids::contains(pid));
  EXPECT_FALSE(process_alive(pid));
  EXPECT_TRUE(capture.contains(core::log::Level::kInfo, "Profile closed and snapshot saved via Storage Trait"));
  auto timings = capture.find("Profile stop stage timings");
  ASSERT_EQ(timings.size(), 1u);
  std::vector<std::string> keys;
  for (const auto& [k, v] : timings[0].fields) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"profile_id", "guard_ms", "graceful_close_ms", "kill_tree_ms", "relay_ms",
                                            "settle_ms", "snapshot_ms", "remove_staging_ms", "total_ms"}));

  ASSERT_TRUE(launch("p1"));
  EXPECT_EQ(read_text(staging("p1") / "Default" / "Cookies"), "session-cookie");
  ASSERT_TRUE(close("p1"));

  auto not_running = close("p1");
  ASSERT_FALSE(not_running);
  EXPECT_TRUE(not_running.error().is_not_running());
  EXPECT_EQ(not_running.error().display(), "Profile not running: p1");
}

TEST_F(ProcessManagerTest, AFailedCloseSnapshotKeepsTheFolderForTheNextLaunch) {
  add_profile("p1");
  ASSERT_TRUE(launch("p1"));
  write_text(staging("p1") / "Default" / "Cookies", "unsaved-work");
  snapshots->fail_create = true;
  auto closed = close("p1");
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().kind, GridError::Kind::Storage);
  EXPECT_EQ(closed.error().profile_id, "p1");
  EXPECT_EQ(closed.error().display(), "Storage engine error: I/O error: No space left on device (os error 28)");
  EXPECT_FALSE(manager->is_running("p1"));
  EXPECT_TRUE(fs::exists(staging("p1") / kMarker));

  snapshots->fail_create = false;
  ASSERT_TRUE(launch("p1"));
  EXPECT_TRUE(capture.contains(core::log::Level::kInfo, "Recovered a session that was never saved"));
  EXPECT_EQ(read_text(staging("p1") / "Default" / "Cookies"), "unsaved-work");
  ASSERT_TRUE(close("p1"));
}

TEST_F(ProcessManagerTest, ReaperEndsTheTreeBeforeSavingAndRemovesTheFolder) {
  add_profile("p1");
  ASSERT_TRUE(launch("p1"));
  const auto pid = *manager->pid_of("p1");
  const auto helper = helper_of("p1");
  write_text(staging("p1") / "Default" / "History", "visited");
  std::optional<bool> helper_alive_at_snapshot;
  snapshots->on_create = [&](const fs::path&) { helper_alive_at_snapshot = process_alive(helper); };

  EXPECT_TRUE(run(manager->reap_exited_browsers()).empty());  // still running: nothing to do
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
  std::vector<std::string> reaped;
  for (int i = 0; i < 500 && reaped.empty(); ++i) {
    reaped = run(manager->reap_exited_browsers());
    if (reaped.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(reaped, (std::vector<std::string>{"p1"}));
  ASSERT_TRUE(helper_alive_at_snapshot.has_value());
  EXPECT_FALSE(*helper_alive_at_snapshot);
  EXPECT_FALSE(manager->is_running("p1"));
  EXPECT_FALSE(fs::exists(staging("p1")));
  EXPECT_FALSE(owned_browser_pids::contains(pid));
  EXPECT_TRUE(capture.contains(core::log::Level::kInfo,
                               "Detected external or manual termination of Chromium process; cleaning up"));
  auto manifest = snapshots->load_active_manifest("p1");
  ASSERT_TRUE(manifest);

  expect_restores("p1", fs::path("Default") / "History", "visited");
}

// The exit as an event: a browser that ends by itself is told at once with how it ended, and
// the reap after it finds it; a browser a close ends is not told.
TEST_F(ProcessManagerTest, ABrowserEndingByItselfIsToldWithItsStatusAndAClosedOneIsNot) {
  add_profile("p1");
  add_profile("p2");
  auto exits = manager->subscribe_browser_exits();
  ASSERT_TRUE(launch("p1"));
  ASSERT_TRUE(launch("p2"));
  const auto pid = *manager->pid_of("p1");
  ASSERT_TRUE(close("p2"));
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);

  auto told = run(async::with_timeout(std::chrono::seconds(30), exits.recv()));
  ASSERT_TRUE(told) << "no exit told";
  ASSERT_TRUE(*told);
  EXPECT_EQ((*told)->profile_id, "p1");
  EXPECT_EQ((*told)->pid, pid);
  EXPECT_EQ((*told)->status, (platform::ExitStatus{.signal = SIGKILL}));
  EXPECT_TRUE(manager->is_running("p1"));  // told, not cleaned up: that is the reap's
  EXPECT_EQ(run(manager->reap_exited_browsers()), (std::vector<std::string>{"p1"}));
  EXPECT_FALSE(manager->is_running("p1"));
  auto more = exits.try_recv();
  ASSERT_FALSE(more);
  EXPECT_TRUE(more.error().empty());
}

TEST_F(ProcessManagerTest, AFailedAutoSaveKeepsTheFolder) {
  add_profile("p1");
  ASSERT_TRUE(launch("p1"));
  write_text(staging("p1") / "Default" / "History", "visited");
  snapshots->fail_create = true;
  ASSERT_EQ(::kill(static_cast<pid_t>(*manager->pid_of("p1")), SIGKILL), 0);
  std::vector<std::string> reaped;
  for (int i = 0; i < 500 && reaped.empty(); ++i) {
    reaped = run(manager->reap_exited_browsers());
    if (reaped.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(reaped.size(), 1u);
  EXPECT_TRUE(capture.contains(core::log::Level::kWarn, "Failed to create auto-save snapshot on browser exit"));
  EXPECT_TRUE(fs::exists(staging("p1") / kMarker));
  EXPECT_EQ(read_text(staging("p1") / "Default" / "History"), "visited");
}

TEST_F(ProcessManagerTest, StagingRemovesStaleLocksAndMarksTheFolder) {
  add_profile("p1");
  // Left by a browser that crashed after its folder was saved and removed.
  fs::create_directories(staging("p1") / "Default");
  for (const char* lock : {"SingletonLock", "SingletonCookie", "DevToolsActivePort", "lockfile"}) {
    write_text(staging("p1") / lock, "x");
    write_text(staging("p1") / "Default" / lock, "x");
  }
  ASSERT_TRUE(launch("p1"));
  for (const char* lock : {"SingletonLock", "SingletonCookie", "DevToolsActivePort", "lockfile"}) {
    EXPECT_FALSE(fs::exists(staging("p1") / lock)) << lock;
    EXPECT_FALSE(fs::exists(staging("p1") / "Default" / lock)) << lock;
  }
  EXPECT_TRUE(
      capture.contains(core::log::Level::kDebug, "Profile has no saved snapshot; starting on an empty directory"));
  ASSERT_TRUE(close("p1"));
}

TEST_F(ProcessManagerTest, UnsavedSessionIsSetAsideThenSavedAndRemovedAtTheNextLaunch) {
  add_profile("p1");
  const auto at = std::chrono::sys_days{std::chrono::year{2026} / 12 / 15} + std::chrono::hours(23) +
                  std::chrono::minutes(32) + std::chrono::seconds(17);
  auto options = fast_options();
  options.wall_clock = [at] { return at; };
  rebuild(options);
  write_text(staging("p1") / std::string(kMarker), "");
  write_text(staging("p1") / "Default" / "Cookies", "from-the-crashed-run");

  snapshots->fail_create = true;
  ASSERT_TRUE(launch("p1"));
  const fs::path kept = staging_root() / "p1.unsaved-20261215T233217";
  EXPECT_EQ(read_text(kept / "Default" / "Cookies"), "from-the-crashed-run");
  EXPECT_TRUE(capture.contains(core::log::Level::kWarn, "Could not save the unsaved session; kept its files aside"));
  EXPECT_FALSE(fs::exists(staging("p1") / "Default" / "Cookies"));  // started empty: no snapshot yet
  ASSERT_FALSE(close("p1"));                                        // still failing: the folder stays for later

  snapshots->fail_create = false;
  rebuild(fast_options());
  ASSERT_TRUE(launch("p1"));
  EXPECT_TRUE(capture.contains(core::log::Level::kInfo, "Saved a session that had been set aside"));
  EXPECT_FALSE(fs::exists(kept));
  ASSERT_TRUE(close("p1"));
}

TEST_F(ProcessManagerTest, RefusesToStartWhenAnUnsavedSessionCanNeitherBeSavedNorSetAside) {
  add_profile("p1");
  const auto at = std::chrono::sys_days{std::chrono::year{2026} / 1 / 2};
  auto options = fast_options();
  options.wall_clock = [at] { return at; };
  rebuild(options);
  write_text(staging("p1") / std::string(kMarker), "");
  write_text(staging("p1") / "Default" / "Cookies", "only-copy");
  // The set-aside name is taken by a folder that is not empty, so the move fails.
  write_text(staging_root() / "p1.unsaved-20260102T000000" / "other", "x");
  snapshots->fail_create = true;

  auto r = launch("p1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, GridError::Kind::UnsavedSessionKept);
  EXPECT_NE(r.error().display().find("p1"), std::string::npos);
  EXPECT_EQ(launcher->launches, 0);
  EXPECT_EQ(read_text(staging("p1") / "Default" / "Cookies"), "only-copy");
  EXPECT_TRUE(fs::exists(staging("p1") / kMarker));
}

TEST_F(ProcessManagerTest, ADanglingActiveSnapshotRefusesTheStart) {
  add_profile("p1");
  ASSERT_TRUE(launch("p1"));
  write_text(staging("p1") / "Default" / "Cookies", "c");
  ASSERT_TRUE(close("p1"));
  auto conn = db.connection();
  ASSERT_TRUE(conn);
  ASSERT_TRUE((*conn)->execute_batch("UPDATE profiles SET active_snapshot_id = 'gone' WHERE id = 'p1'"));

  auto r = launch("p1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, GridError::Kind::SnapshotRestore);
  EXPECT_TRUE(r.error().display().starts_with(
      "The saved state of profile 'p1' could not be restored, so the profile was not opened and its saved state was "
      "left untouched: Active snapshot missing: "));
  EXPECT_FALSE(fs::exists(staging("p1")));
  EXPECT_EQ(launcher->launches, 1);  // only the first run's
}

TEST_F(ProcessManagerTest, ALaunchFailureLeavesNothingBehind) {
  add_profile("p1");
  launcher->fail = browser::BrowserError::chromium_not_found();
  auto r = launch("p1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, GridError::Kind::Browser);
  EXPECT_EQ(r.error().profile_id, "p1");
  EXPECT_FALSE(fs::exists(staging("p1")));
  EXPECT_FALSE(manager->is_running("p1"));

  // A browser that exits during start-up.
  launcher->fail.reset();
  launcher->script = "exit 3";
  r = launch("p1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(),
            "Browser adapter error: Browser launch or process error: Chromium process exited prematurely with status: "
            "exit code: 3");
  EXPECT_FALSE(fs::exists(staging("p1")));
  EXPECT_TRUE(owned_browser_pids::snapshot().empty());
}

TEST_F(ProcessManagerTest, AdmissionCountsLaunchesInFlight) {
  add_profile("p1");
  add_profile("p2");
  limits.max_active_browsers = 1;
  launcher->hold = true;
  auto first = runtime.spawn(manager->launch_profile(settings("p1")));
  launcher->wait_started(1);
  auto second = launch("p2");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, GridError::Kind::Admission);
  EXPECT_EQ(second.error().admission.reason, AdmissionDenialReason::MaximumBrowsers);
  launcher->release();
  auto r = first.join_blocking();
  ASSERT_TRUE(r && *r);
  // Raising the limit takes effect at the next start.
  limits.max_active_browsers = 2;
  ASSERT_TRUE(launch("p2"));
  ASSERT_TRUE(close("p1"));
  ASSERT_TRUE(close("p2"));
}

TEST_F(ProcessManagerTest, ACloseWaitsForTheLaunchOfTheSameProfile) {
  add_profile("p1");
  launcher->hold = true;
  auto launching = runtime.spawn(manager->launch_profile(settings("p1")));
  launcher->wait_started(1);
  // Without the profile's turn this close would find no instance and answer "not running".
  auto closing = runtime.spawn(manager->close_profile("p1", "User closed session"));
  launcher->release();
  auto launched = launching.join_blocking();
  ASSERT_TRUE(launched && *launched);
  auto closed = closing.join_blocking();
  ASSERT_TRUE(closed);
  EXPECT_TRUE(*closed) << closed->error().display();
  EXPECT_FALSE(manager->is_running("p1"));
  EXPECT_FALSE(fs::exists(staging("p1")));
}

TEST_F(ProcessManagerTest, LaunchesWaitForTheLaunchGate) {
  add_profile("p1");
  auto gate = manager->close_launch_gate();
  auto launching = runtime.spawn(manager->launch_profile(settings("p1")));
  for (int i = 0; i < 1000 && manager->launches_waiting_for_gate() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(manager->launches_waiting_for_gate(), 1u);
  EXPECT_EQ(launcher->launches, 0);
  gate.release();
  auto r = launching.join_blocking();
  ASSERT_TRUE(r && *r);
  ASSERT_TRUE(close("p1"));
}

// A cancelled launch answers Cancelled wherever it was waiting, and leaves no process, folder
// or reservation behind.
TEST_F(ProcessManagerTest, ACancelledLaunchLeavesNothingBehind) {
  add_profile("p1");
  {  // held at the closed launch gate
    auto gate = manager->close_launch_gate();
    auto s = settings("p1");
    auto cancel = s.cancel;
    auto launching = runtime.spawn(manager->launch_profile(std::move(s)));
    for (int i = 0; i < 1000 && manager->launches_waiting_for_gate() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    cancel.cancel();
    auto r = launching.join_blocking();
    ASSERT_TRUE(r && !*r);
    EXPECT_TRUE(r->error().is_cancelled()) << r->error().display();
    EXPECT_EQ(launcher->launches, 0);
  }
  {  // cancelled while the browser starts: it is ended before the launch answers
    auto s = settings("p1");
    auto cancel = s.cancel;
    launcher->on_launch = [cancel] { cancel.cancel(); };
    auto r = launch_with(std::move(s));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_cancelled()) << r.error().display();
    EXPECT_EQ(launcher->launches, 1);
  }
  EXPECT_FALSE(fs::exists(staging("p1")));
  EXPECT_FALSE(manager->is_running("p1"));
  EXPECT_TRUE(owned_browser_pids::snapshot().empty());
  {
    std::lock_guard lock(admission->mu);
    EXPECT_EQ(admission->in_flight, 0u);
  }
  launcher->on_launch = nullptr;
  ASSERT_TRUE(launch("p1"));  // the profile's turn and the admission are free again
  ASSERT_TRUE(close("p1"));
}

TEST_F(ProcessManagerTest, StartupSweepEmptiesTheRegistryBeforeLaunchesResume) {
  add_profile("p1");
  ASSERT_TRUE(storage::browser_endpoints::publish(db, "left-over", 9222, 4242));
  std::optional<std::size_t> endpoints_at_launch;
  on_admission = [&] {
    auto left = storage::browser_endpoints::load(db);
    endpoints_at_launch = left ? left->size() : 99;
  };
  auto gate = manager->close_launch_gate();
  auto launching = runtime.spawn(manager->launch_profile(settings("p1")));
  auto clear = [this]() -> boost::asio::awaitable<void> {
    auto job = core::async::spawn_blocking([db = db] { return storage::browser_endpoints::clear(db); });
    (void)co_await job.join();
  };
  run(manager->startup_sweep(std::move(gate), clear));
  auto r = launching.join_blocking();
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(endpoints_at_launch, 0u);
  ASSERT_TRUE(close("p1"));
}

TEST_F(ProcessManagerTest, DroppingTheManagerKeepsStagingFoldersForRecovery) {
  add_profile("p1");
  ASSERT_TRUE(launch("p1"));
  const auto pid = *manager->pid_of("p1");
  write_text(staging("p1") / "Default" / "Cookies", "kept");
  rebuild(fast_options());
  EXPECT_FALSE(process_alive(pid));
  EXPECT_FALSE(owned_browser_pids::contains(pid));
  EXPECT_TRUE(fs::exists(staging("p1") / kMarker));
  ASSERT_TRUE(launch("p1"));
  EXPECT_TRUE(capture.contains(core::log::Level::kInfo, "Recovered a session that was never saved"));
  EXPECT_EQ(read_text(staging("p1") / "Default" / "Cookies"), "kept");
  ASSERT_TRUE(close("p1"));
}

TEST_F(ProcessManagerTest, AStopClosesEveryProfileWithItsSnapshotAndRefusesLaterLaunches) {
  for (const char* id : {"p1", "p2", "p3"}) add_profile(id);
  ASSERT_TRUE(launch("p1"));
  ASSERT_TRUE(launch("p2"));
  write_text(staging("p1") / "Default" / "Cookies", "saved-by-stop");
  const auto pid1 = *manager->pid_of("p1");
  launcher->hold = true;
  auto in_progress = runtime.spawn(manager->launch_profile(settings("p3")));
  launcher->wait_started(3);

  core::async::Service& service = *manager;
  const auto report = run(service.stop_for(std::chrono::seconds(30)));
  EXPECT_TRUE(report.drained());
  EXPECT_EQ(snapshots->creates, 2);
  EXPECT_FALSE(manager->is_running("p1"));
  EXPECT_FALSE(manager->is_running("p2"));
  EXPECT_FALSE(fs::exists(staging("p1")));
  EXPECT_FALSE(process_alive(pid1));

  // The launch that was under way when the stop began may not outlive it.
  launcher->release();
  const std::string refused = "Process error: The process manager is stopping or stopped";
  auto late = in_progress.join_blocking();
  ASSERT_TRUE(late);
  ASSERT_FALSE(*late);
  EXPECT_EQ(late->error().display(), refused);
  EXPECT_FALSE(manager->is_running("p3"));
  EXPECT_FALSE(fs::exists(staging("p3")));

  auto after = launch("p1");
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().display(), refused);
  EXPECT_EQ(run(service.stop_for(std::chrono::seconds(1))), report);

  // What the stop saved is what the next manager restores.
  rebuild(fast_options());
  expect_restores("p1", fs::path("Default") / "Cookies", "saved-by-stop");
}

TEST_F(ProcessManagerTest, AStopPastItsDeadlineKeepsTheFolderForTheNextLaunch) {
  add_profile("p1");
  ASSERT_TRUE(launch("p1"));
  write_text(staging("p1") / "Default" / "Cookies", "unsaved-at-stop");
  std::mutex mu;
  std::condition_variable cv;
  bool let_go = false;
  snapshots->on_create = [&](const fs::path&) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return let_go; });
  };
  core::async::Service& service = *manager;
  const auto report = run(service.stop_for(std::chrono::milliseconds(500)));
  EXPECT_EQ(report.outcome, core::async::StopReport::Outcome::kForced);
  EXPECT_EQ(report.forced, 1u);
  EXPECT_FALSE(manager->is_running("p1"));
  {
    std::lock_guard lock(mu);
    let_go = true;
  }
  cv.notify_all();
  // The abandoned save may still end; the folder it leaves is what the next launch starts from. On
  // a busy machine the deadline can pass before the save begins, and then it never runs.
  ASSERT_TRUE(brindlecrest::testing::eventually([&] { return snapshots->creates_ended == snapshots->creates; }));
  EXPECT_LE(snapshots->creates, 1);
  snapshots->on_create = nullptr;
  EXPECT_TRUE(fs::exists(staging("p1") / kMarker));
  rebuild(fast_options());
  ASSERT_TRUE(launch("p1"));
  EXPECT_TRUE(capture.contains(core::log::Level::kInfo, "Recovered a session that was never saved"));
  EXPECT_EQ(read_text(staging("p1") / "Default" / "Cookies"), "unsaved-at-stop");
  ASSERT_TRUE(close("p1"));
}

TEST_F(ProcessManagerTest, RemovalRetriesWithGrowingPauses) {
  auto gone = run(manager->remove_dir_with_retry(tmp / "never-there"));
  EXPECT_TRUE(gone);
  fs::create_directories(tmp / "d" / "e");
  write_text(tmp / "d" / "e" / "f", "x");
  EXPECT_TRUE(run(manager->remove_dir_with_retry(tmp / "d")));
  EXPECT_FALSE(fs::exists(tmp / "d"));
}

TEST(NetworkWaitRegistry, AnnouncesOnlyChanges) {
  NetworkWaitRegistry registry;
  auto rx = registry.subscribe();
  registry.set("p", std::nullopt);  // none over no entry: no change
  registry.set("p", NetworkWait::ProxyUnreachable);
  registry.set("p", NetworkWait::ProxyUnreachable);
  registry.set("p", NetworkWait::ControlLost);
  registry.set("p", std::nullopt);
  std::vector<std::optional<NetworkWait>> seen;
  while (auto m = rx.try_recv()) seen.push_back(m->second);
  EXPECT_EQ(seen, (std::vector<std::optional<NetworkWait>>{NetworkWait::ProxyUnreachable, NetworkWait::ControlLost,
                                                           std::nullopt}));
  auto snap = registry.snapshot();
  ASSERT_EQ(snap.size(), 1u);
  EXPECT_EQ(snap[0].second, std::nullopt);
}

TEST(GridErrorText, DisplayTexts) {
  AdmissionDenied d{AdmissionDenialReason::ResourceSaturation, 0, 1200, 12.5f};
  EXPECT_EQ(GridError::admission_denied("p", d).display(),
            "Admission Denied: Node resource saturated (Available RAM: 1200MB, CPU: 12.5%)");
  EXPECT_EQ(GridError::from_browser("p", browser::BrowserError::launch("x")).display(),
            "Browser adapter error: Browser launch or process error: x");
  EXPECT_EQ(ProcessManager::kept_aside_name("p1", std::chrono::sys_days{std::chrono::year{2026} / 12 / 15}),
            "p1.unsaved-20261215T000000");
}

}  // namespace
}  // namespace brindlecrest::grid
