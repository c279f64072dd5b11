#include "desktop/events/shutdown.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>

#include "core/async/cancellation.hpp"
#include "core/async/waiter.hpp"
#include "core/log/capture.hpp"
#include "support/eventually.hpp"

namespace brindlecrest::desktop::events {
namespace {

namespace asio = boost::asio;
using core::log::Level;
using namespace std::chrono_literals;

enum class Hang { None, Forever, Throw };

struct FakeWork final : ShutdownWork {
  std::mutex mu;
  std::vector<std::string> calls;
  Hang first_pass = Hang::None;
  core::async::CancellationToken release_first_pass;
  bool launching = false;
  std::vector<std::string> residual;
  std::string failing_residual;

  void note(std::string c) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(c));
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mu);
    return calls;
  }
  std::atomic<int> passes{0};

  void clear_pending_login() override { note("login"); }
  void abort_background_work() override { note("background"); }
  asio::awaitable<void> cancel_active_runs() override {
    note("runs");
    co_return;
  }
  asio::awaitable<void> stop_synchronizer() override {
    note("sync");
    co_return;
  }
  asio::awaitable<core::Result<void, ProfileStopError>> stop_all_profiles() override {
    const bool first = passes++ == 0;
    note(first ? "first pass" : "final pass");
    if (first && first_pass == Hang::Throw) throw std::runtime_error("stop failed hard");
    if (first && first_pass == Hang::Forever) co_await release_first_pass.cancelled();
    if (!first) {
      co_return core::Err(ProfileStopError{{{"p8", grid::GridError::not_running("p8")},
                                            {"p9", grid::GridError::process("p9", grid::GridError::IoKind::Other,
                                                                            "browser would not close")}}});
    }
    co_return core::Ok;
  }
  void clean_staging_locks() override { note("staging"); }
  bool launches_in_progress() override { return launching; }
  void release_live_records() override { note("records"); }
  std::vector<std::string> residual_profiles() override { return residual; }
  asio::awaitable<core::Result<void, grid::GridError>> close_residual(std::string id) override {
    note("close " + id);
    if (id == failing_residual) co_return core::Err(grid::GridError::not_running(id));
    co_return core::Ok;
  }
  asio::awaitable<void> cleanup_zombies() override {
    note("zombies");
    co_return;
  }
  asio::awaitable<void> clear_registry() override {
    note("registry");
    co_return;
  }
};

struct Flags {
  core::async::CancellationToken stopping;
  std::atomic<bool> complete{false};
  core::async::Notify signal;
  ShutdownFlags view() { return {stopping, complete, signal}; }
};

ShutdownLimits fast_limits() {
  ShutdownLimits l;
  l.drain = 200ms;
  l.drain_poll = 5ms;
  l.step = 300ms;
  l.total = 5s;
  return l;
}

TEST(GracefulShutdown, RunsEveryStepOnceInOrderAndLogsFailures) {
  core::async::Runtime runtime({.worker_threads = 2, .blocking_threads = 2});
  core::log::ScopedCapture logs(Level::kInfo, "brindlecrest_desktop::events");
  Flags flags;
  auto work = std::make_shared<FakeWork>();
  work->residual = {"a", "b", "c"};
  work->failing_residual = "b";

  ASSERT_TRUE(runtime.block_on(graceful_shutdown(flags.view(), work, fast_limits())));
  EXPECT_EQ(work->seen(),
            (std::vector<std::string>{"login", "background", "runs", "sync", "first pass", "staging", "final pass",
                                      "records", "close a", "close b", "close c", "zombies", "registry"}));
  EXPECT_TRUE(flags.complete);
  auto residual = logs.find("Failed to close residual profile in process_manager during shutdown");
  ASSERT_EQ(residual.size(), 1u);
  EXPECT_EQ(residual[0].field("profile_id"), "b");
  EXPECT_EQ(residual[0].field("error"), "Profile not running: b");
  auto final_pass = logs.find("Failed to cleanly stop remaining active profiles during final shutdown pass");
  ASSERT_EQ(final_pass.size(), 1u);
  EXPECT_EQ(final_pass[0].field("error"),
            "p8: Profile not running: p8; p9: Process error: browser would not close");
  EXPECT_TRUE(logs.contains(Level::kInfo, "Graceful shutdown complete."));

  // A later call does nothing but say so.
  ASSERT_TRUE(runtime.block_on(graceful_shutdown(flags.view(), work, fast_limits())));
  EXPECT_EQ(work->seen().size(), 13u);
  EXPECT_TRUE(logs.contains(Level::kInfo, "Graceful shutdown already completed; returning."));
}

TEST(GracefulShutdown, ConcurrentCallersWaitForTheFirst) {
  core::async::Runtime runtime({.worker_threads = 4, .blocking_threads = 2});
  core::log::ScopedCapture logs(Level::kInfo, "brindlecrest_desktop::events");
  Flags flags;
  auto work = std::make_shared<FakeWork>();
  work->first_pass = Hang::Forever;
  auto limits = fast_limits();
  limits.step = 1h;  // only the release below ends the first pass
  limits.total = 1h;

  auto first = runtime.spawn(graceful_shutdown(flags.view(), work, limits));
  ASSERT_TRUE(brindlecrest::testing::eventually([&] { return flags.stopping.is_cancelled(); }));
  std::vector<core::async::Task<void>> waiters;
  for (int i = 0; i < 3; ++i) waiters.push_back(runtime.spawn(graceful_shutdown(flags.view(), work, limits)));
  ASSERT_TRUE(brindlecrest::testing::eventually(
      [&] { return logs.find("Graceful shutdown already in progress; waiting for completion...").size() == 3; }));
  for (auto& w : waiters) EXPECT_FALSE(w.is_finished());

  work->release_first_pass.cancel();
  ASSERT_TRUE(first.join_blocking());
  for (auto& w : waiters) ASSERT_TRUE(w.join_blocking());
  EXPECT_EQ(logs.find("Graceful shutdown completed by concurrent task.").size(), 3u);
  EXPECT_EQ(work->passes, 2);
}

TEST(GracefulShutdown, AHungOrThrowingStepStillEndsWithinTheBound) {
  for (Hang hang : {Hang::Forever, Hang::Throw}) {
    SCOPED_TRACE(static_cast<int>(hang));
    core::async::Runtime runtime({.worker_threads = 3, .blocking_threads = 2});
    core::log::ScopedCapture logs(Level::kWarn, "brindlecrest_desktop::events");
    Flags flags;
    auto work = std::make_shared<FakeWork>();
    work->first_pass = hang;
    work->launching = true;  // never drains: the drain limit ends the wait
    work->residual = {"a"};

    auto first = runtime.spawn(graceful_shutdown(flags.view(), work, fast_limits()));
    auto waiter = runtime.spawn(graceful_shutdown(flags.view(), work, fast_limits()));
    ASSERT_TRUE(first.join_blocking());
    ASSERT_TRUE(waiter.join_blocking());
    EXPECT_TRUE(flags.complete);
    // The steps after the bad one still ran.
    const auto calls = work->seen();
    EXPECT_EQ(calls.back(), "registry");
    EXPECT_NE(std::find(calls.begin(), calls.end(), "close a"), calls.end());
    auto bad = logs.find(hang == Hang::Forever ? "Shutdown step did not finish in time; going on"
                                               : "Shutdown step failed; going on");
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_EQ(bad[0].field("step"), "first profile pass");
  }
}

TEST(GracefulShutdown, AnAbandonedRunStillReleasesWaiters) {
  core::async::Runtime runtime({.worker_threads = 3, .blocking_threads = 2});
  core::log::ScopedCapture logs(Level::kInfo, "brindlecrest_desktop::events");
  Flags flags;
  auto work = std::make_shared<FakeWork>();
  work->first_pass = Hang::Forever;
  auto limits = fast_limits();
  limits.step = 1h;
  limits.total = 1h;
  auto first = runtime.spawn(graceful_shutdown(flags.view(), work, limits));
  ASSERT_TRUE(brindlecrest::testing::eventually([&] { return work->passes == 1; }));
  auto waiter = runtime.spawn(graceful_shutdown(flags.view(), work, limits));
  ASSERT_TRUE(brindlecrest::testing::eventually(
      [&] { return !logs.find("Graceful shutdown already in progress; waiting for completion...").empty(); }));
  first.abort();
  EXPECT_FALSE(first.join_blocking());
  ASSERT_TRUE(waiter.join_blocking());
  EXPECT_TRUE(flags.complete);
}

TEST(WindowEvents, OnlyTheMainWindowEndsTheApplication) {
  using K = WindowEventKind;
  using R = WindowReaction;
  struct Case {
    std::string_view label;
    K event;
    bool close_to_tray;
    R expected;
  } const cases[] = {
      {"main", K::CloseRequested, false, R::Shutdown},    {"main", K::CloseRequested, true, R::HideToTray},
      {"settings", K::CloseRequested, false, R::Nothing}, {"settings", K::CloseRequested, true, R::Nothing},
      {"main", K::Destroyed, false, R::Shutdown},         {"inspector", K::Destroyed, false, R::Nothing},
      {"main", K::Focused, false, R::FocusChanged},       {"main", K::Other, false, R::Nothing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " " + std::to_string(static_cast<int>(c.event)));
    EXPECT_EQ(on_window_event(c.label, c.event, c.close_to_tray), c.expected);
  }
}

}  // namespace
}  // namespace brindlecrest::desktop::events
