/*
 * Checks how a ServiceLifecycle starts, runs and stops the tasks given to it. Each test spawns
 * small coroutines that hold a guard object, then stops or drops the lifecycle and reads shared
 * flags to learn which coroutine frames are gone. One kind of work ends when the stopping token is
 * cancelled, the other sleeps for a day and has to be aborted, so a StopReport shows whether the
 * stop drained or forced. Tests with sleeping work wait for its started flag first, so that the
 * stop or drop meets a body already under way.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "core/async/runtime.hpp"
#include "core/async/service.hpp"
#include "core/log/capture.hpp"
#include "support/eventually.hpp"
#include "test_runtime.hpp"

namespace brindlecrest::core::async {
namespace {

using namespace std::chrono_literals;
using test::rt;
using test::run;
using brindlecrest::testing::eventually;
namespace asio = boost::asio;

// Sets its flag when the work's frame goes, however the work ended.
struct EndsWith {
  std::shared_ptr<std::atomic<bool>> ended;
  // A moved-from guard holds a null pointer and stays silent. Without that check, passing a guard
  // into a coroutine would dereference null when the emptied temporary is destroyed.
  ~EndsWith() {
    if (ended) ended->store(true);
  }
  // Left implicit so that a test can pass a bare flag where a coroutine takes a guard.
  EndsWith(std::shared_ptr<std::atomic<bool>> e) : ended(std::move(e)) {}
  // Declaring the move removes the copy, so a single guard at a time carries the flag and it is
  // set once, by the one in the coroutine's frame.
  EndsWith(EndsWith&& o) noexcept : ended(std::move(o.ended)) {}
};

// Work that ends once the service stops, after one more step of its own.
asio::awaitable<void> polite(CancellationToken stopping, [[maybe_unused]] EndsWith guard) {
  co_await stopping.cancelled();
  co_await yield_now();
}

// Work that ignores the stop and only ends when aborted.
asio::awaitable<void> stubborn([[maybe_unused]] EndsWith guard, std::shared_ptr<std::atomic<bool>> started) {
  // Set before the sleep, so a test that sees it knows the frame exists and an abort has something
  // to unwind.
  started->store(true);
  co_await sleep_for(24h);
}

// Shared ownership lets the flag outlive both the test's scope and the coroutine frame, whichever
// goes first.
auto flag() { return std::make_shared<std::atomic<bool>>(false); }

TEST(ServiceLifecycle, StopWaitsForWorkThatWindsDown) {
  int forced_calls = 0;
  ServiceLifecycle life("relay", [&] { ++forced_calls; });
  ASSERT_TRUE(life.start());
  auto quick_ended = flag();
  // The guard comes in as a parameter, not a capture: parameters live in the coroutine's frame,
  // while the lambda object is gone at the end of this statement.
  ASSERT_TRUE(life.spawn(rt().executor(),
                         []([[maybe_unused]] EndsWith g) -> asio::awaitable<void> { co_return; }(quick_ended)));
  std::vector<std::shared_ptr<std::atomic<bool>>> ended;
  for (int i = 0; i < 3; ++i) {
    ended.push_back(flag());
    ASSERT_TRUE(life.spawn(rt().executor(), polite(life.stopping(), ended.back())));
  }
  // Work that ended by itself leaves the set; otherwise a long-lived service would grow it forever.
  ASSERT_TRUE(eventually([&] { return quick_ended->load() && life.in_flight() == 3; }));

  // The deadline is far beyond what the polite tasks need, so the result rests on their winding
  // down and not on timing.
  auto report = run(life.stop(Clock::now() + 30s));
  EXPECT_EQ(report, (StopReport{StopReport::Outcome::kDrained, 0}));
  for (auto& e : ended) EXPECT_TRUE(e->load());
  EXPECT_EQ(life.in_flight(), 0u);
  EXPECT_EQ(forced_calls, 0);
  EXPECT_FALSE(life.running());
}

TEST(ServiceLifecycle, DeadlineForcesWhatIsStillRunning) {
  log::ScopedCapture cap(log::Level::kWarn, "brindlecrest::core::async");
  auto stubborn_ended = flag();
  auto started = flag();
  bool running_at_force = false;
  int forced_calls = 0;
  ServiceLifecycle life("grid", [&] {
    ++forced_calls;
    // The guard's flag is still false here if the stubborn frame is alive, which proves the order
    // of hook and abort.
    running_at_force = !stubborn_ended->load();  // the hook runs before the abort
  });
  ASSERT_TRUE(life.start());
  auto polite_ended = flag();
  ASSERT_TRUE(life.spawn(rt().executor(), polite(life.stopping(), polite_ended)));
  ASSERT_TRUE(life.spawn(rt().executor(), stubborn(stubborn_ended, started)));
  ASSERT_TRUE(eventually([&] { return started->load(); }));

  auto report = run(life.stop(Clock::now() + 20ms));
  // Two tasks were in flight, but the polite one ended on the token before the 20 ms ran out, so
  // the count is 1, not 2.
  EXPECT_EQ(report, (StopReport{StopReport::Outcome::kForced, 1}));
  EXPECT_FALSE(report.drained());
  EXPECT_EQ(forced_calls, 1);
  EXPECT_TRUE(running_at_force);
  // stop() answers only once the forced work has ended too.
  EXPECT_TRUE(stubborn_ended->load());
  EXPECT_TRUE(polite_ended->load());
  EXPECT_EQ(life.in_flight(), 0u);
  auto logged = cap.find("Service stop deadline passed; forcing the remaining work");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].field("service"), "grid");
  EXPECT_EQ(logged[0].field("forced"), "1");
}

asio::awaitable<std::vector<StopReport>> stop_three_times(ServiceLifecycle* life) {
  // Two stops at once, with different deadlines, then one after the end with a past deadline.
  auto first = spawn(life->stop(Clock::now() + 20ms));
  while (life->running()) co_await yield_now();  // the first has begun
  auto second = spawn(life->stop(Clock::now() + 30s));
  std::vector<StopReport> out;
  for (auto* t : {&first, &second}) {
    auto r = co_await t->join();
    // A failed join yields a drained report with 99, which cannot equal the expected forced
    // report, so the failure shows up in the comparison.
    out.push_back(r ? *r : StopReport{StopReport::Outcome::kDrained, 99});
  }
  // A deadline an hour ago must change nothing, since the stop is over and its report is kept.
  out.push_back(co_await life->stop(Clock::now() - 1h));
  co_return out;
}

TEST(ServiceLifecycle, StoppingAgainOrAtOnceGivesTheFirstStopsReport) {
  int forced_calls = 0;
  ServiceLifecycle life("bridge", [&] { ++forced_calls; });
  ASSERT_TRUE(life.start());
  auto started = flag();
  ASSERT_TRUE(life.spawn(rt().executor(), stubborn(flag(), started)));
  ASSERT_TRUE(eventually([&] { return started->load(); }));

  auto reports = run(stop_three_times(&life));
  const StopReport forced{StopReport::Outcome::kForced, 1};
  // The hook count below matters as much as the equal reports: three stops, one forcing.
  EXPECT_EQ(reports, (std::vector<StopReport>{forced, forced, forced}));
  EXPECT_EQ(forced_calls, 1);
}

asio::awaitable<StopReport> abandon_a_stop_then_stop_again(ServiceLifecycle* life) {
  auto caller = spawn(life->stop(Clock::now() + 20ms));
  while (life->running()) co_await yield_now();
  // Aborted only after running() turned false. An abort before the stop's first step would keep it
  // from beginning, and the next call would then be the first stop.
  caller.abort();
  (void)co_await caller.join();
  co_return co_await life->stop(Clock::now() + 30s);
}

TEST(ServiceLifecycle, CancellingTheCallerLeavesTheStopGoing) {
  // No hook is given here, and forcing still has to work without one.
  ServiceLifecycle life("shell");
  ASSERT_TRUE(life.start());
  auto ended = flag();
  auto started = flag();
  ASSERT_TRUE(life.spawn(rt().executor(), stubborn(ended, started)));
  ASSERT_TRUE(eventually([&] { return started->load(); }));
  // The second stop waits for the first, abandoned one, which still forces at its own deadline.
  EXPECT_EQ(run(abandon_a_stop_then_stop_again(&life)), (StopReport{StopReport::Outcome::kForced, 1}));
  EXPECT_TRUE(ended->load());
}

TEST(ServiceLifecycle, StartAndSpawnFollowThePhase) {
  ServiceLifecycle life("relay");
  // Both refused spawns share this flag, so one check at the end covers them.
  auto never = flag();
  auto early = life.spawn(rt().executor(), stubborn(flag(), never));
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().display(), "relay is not running");

  ASSERT_TRUE(life.start());
  EXPECT_TRUE(life.running());
  auto twice = life.start();
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().display(), "relay is already running");

  EXPECT_TRUE(run(life.stop(Clock::now() + 30s)).drained());
  EXPECT_TRUE(life.stopping().is_cancelled());
  auto restart = life.start();
  ASSERT_FALSE(restart);
  EXPECT_EQ(restart.error().display(), "relay is stopping or stopped");
  auto late = life.spawn(rt().executor(), stubborn(flag(), never));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind, ServiceError::Kind::kStopped);
  EXPECT_FALSE(never->load());  // refused work is dropped unrun
  EXPECT_EQ(life.in_flight(), 0u);
}

TEST(ServiceLifecycle, StopBeforeStartIsDrainedAndFinal) {
  ServiceLifecycle life("grid");
  // With no work and no start there is nothing to wait for, yet the stop still cancels the token
  // and rules out a later start.
  EXPECT_EQ(run(life.stop(Clock::now() + 30s)), StopReport{});
  EXPECT_TRUE(life.stopping().is_cancelled());
  ASSERT_FALSE(life.start());
}

TEST(ServiceLifecycle, DroppedWithoutStopAbortsItsWork) {
  auto ended = flag();
  auto started = flag();
  {
    ServiceLifecycle life("relay");
    ASSERT_TRUE(life.start());
    ASSERT_TRUE(life.spawn(rt().executor(), stubborn(ended, started)));
    ASSERT_TRUE(eventually([&] { return started->load(); }));
  }
  // Polled, so the test does not depend on the destructor waiting for the aborted frame to unwind.
  EXPECT_TRUE(eventually([&] { return ended->load(); }));
}

}  // namespace
}  // namespace brindlecrest::core::async
