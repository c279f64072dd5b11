#include "core/async/blocking_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

namespace brindlecrest::core::async {
namespace {

// A run's calls share the work, and a call that starts after the work is gone finds none.
TEST(BlockingPool, CallerAndHelpersShareOneRun) {
  std::atomic<int> next{0}, done{0}, calls{0};
  BlockingPool pool(8);
  run_on_workers(pool, 7, [&] {
    ++calls;
    while (next.fetch_add(1) < 1000) ++done;
  });
  EXPECT_EQ(done.load(), 1000);
  EXPECT_GE(calls.load(), 1);
  EXPECT_LE(calls.load(), 8);
}

// Runs started from inside a pool thread's call must finish even when every pool thread is
// busy: the caller does its own share.
TEST(BlockingPool, NestedRunsCannotDeadlock) {
  BlockingPool pool(2);
  std::atomic<int> inner{0};
  auto outer = pool.start(2, [&] {
    auto run = pool.start(2, [&] { ++inner; });
    run->finish(true);
  });
  outer->finish(true);
  EXPECT_GE(inner.load(), 1);
}

TEST(BlockingPool, FinishRunsAnUntakenCallHereOrDropsIt) {
  BlockingPool pool(1);
  std::atomic<bool> release{false};
  // The only pool thread takes this first and stays on it, so nothing later is taken meanwhile.
  auto blocker = pool.start(1, [&] {
    while (!release) std::this_thread::yield();
  });
  std::atomic<int> here{0}, dropped{0};
  auto a = pool.start(1, [&] { ++here; });
  a->finish(true);
  EXPECT_EQ(here.load(), 1);
  auto b = pool.start(1, [&] { ++dropped; });
  b->finish(false);
  release = true;
  blocker->finish(false);
  EXPECT_EQ(dropped.load(), 0);
}

// The caller waits awake only for a moment: a helper that runs past that is still waited for.
TEST(BlockingPool, FinishWaitsForAHelperThatOutlastsTheAwakeWait) {
  BlockingPool pool(1);
  std::atomic<bool> started{false}, ended{false};
  auto run = pool.start(1, [&] {
    started = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ended = true;
  });
  while (!started) std::this_thread::yield();
  run->finish(false);
  EXPECT_TRUE(ended.load());
}

// A call that throws does not end its pool thread.
TEST(BlockingPool, AThrowingCallLeavesThePoolWorking) {
  BlockingPool pool(1);
  std::promise<void> thrown;
  auto bad = pool.start(1, [&] {
    thrown.set_value();
    throw std::runtime_error("boom");
  });
  thrown.get_future().wait();
  bad->finish(false);
  std::promise<std::thread::id> where;
  auto on = where.get_future();
  auto good = pool.start(1, [&] { where.set_value(std::this_thread::get_id()); });
  ASSERT_EQ(on.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  good->finish(false);
  EXPECT_NE(on.get(), std::this_thread::get_id());
}

// Stopping drops what is queued (a job never runs, its destruction is its only trace), lets the
// running call finish, and leaves later runs to their callers.
TEST(BlockingPool, StopDropsQueuedJobsAndFinishesRunningOnes) {
  BlockingPool pool(1);
  std::promise<void> started;
  std::atomic<bool> release{false}, finished{false};
  pool.post([&] {
    started.set_value();
    while (!release) std::this_thread::yield();
    finished = true;
  });
  started.get_future().wait();
  auto dropped = std::make_shared<int>(0);
  std::weak_ptr<int> alive = dropped;
  std::atomic<int> ran{0};
  pool.post([&, d = std::move(dropped)] { ++ran; });
  std::thread stopper([&] { pool.stop(); });
  // The queue is dropped before the running job is waited for.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!alive.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  release = true;
  stopper.join();
  EXPECT_TRUE(finished);
  EXPECT_EQ(ran.load(), 0);
  EXPECT_TRUE(alive.expired());
  std::atomic<int> calls{0};
  run_on_workers(pool, 3, [&] { ++calls; });
  EXPECT_EQ(calls.load(), 1);  // only the caller's own
  pool.stop();
}

}  // namespace
}  // namespace brindlecrest::core::async
