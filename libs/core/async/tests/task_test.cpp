#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "core/async/cancellation.hpp"
#include "core/async/oneshot.hpp"
#include "core/async/runtime.hpp"
#include "core/async/timeout.hpp"
#include "core/log/capture.hpp"
#include "support/eventually.hpp"
#include "test_runtime.hpp"

namespace brindlecrest::core::async {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using brindlecrest::testing::eventually;

using test::rt;

asio::awaitable<int> answer() { co_return 42; }

TEST(async_task, JoinGivesTheValueAndBlockOnRunsFromThisThread) {
  auto r = rt().block_on(answer());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 42);
}

asio::awaitable<void> step_forever(std::shared_ptr<std::atomic<int>> steps,
                                   std::shared_ptr<std::atomic<bool>> after_abort) {
  for (;;) {
    ++*steps;
    co_await sleep_for(1ms);
    after_abort->store(true);  // never reached once aborted while asleep
  }
}

asio::awaitable<void> spin_then_sleep(std::shared_ptr<std::atomic<bool>> started, std::shared_ptr<std::atomic<bool>> go,
                                      std::shared_ptr<std::atomic<bool>> ran_past) {
  started->store(true);
  while (!go->load()) std::this_thread::yield();  // no suspension point here
  ran_past->store(true);
  co_await sleep_for(24h);
}

TEST(async_task, AbortOfARunningTaskTakesEffectAtItsNextSuspensionPoint) {
  auto started = std::make_shared<std::atomic<bool>>(false);
  auto go = std::make_shared<std::atomic<bool>>(false);
  auto ran_past = std::make_shared<std::atomic<bool>>(false);
  auto t = rt().spawn(spin_then_sleep(started, go, ran_past));
  ASSERT_TRUE(eventually([&] { return started->load(); }));
  t.abort();
  EXPECT_FALSE(t.is_finished());
  go->store(true);  // the synchronous part still runs to its first await
  auto r = t.join_blocking();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is_cancelled());
  EXPECT_EQ(r.error().display(), "task was cancelled");
  EXPECT_TRUE(ran_past->load());
  EXPECT_TRUE(t.is_finished());
}

// The start is queued on the executor before the abort's signal; the abort must still win.
TEST(async_task, ATaskAbortedBeforeItsFirstStepNeverStarts) {
  asio::io_context io;
  auto ran = std::make_shared<std::atomic<bool>>(false);
  auto t = spawn(io.get_executor(), [](std::shared_ptr<std::atomic<bool>> ran) -> asio::awaitable<int> {
    ran->store(true);
    co_return 1;
  }(ran));
  t.abort();
  io.run();
  auto r = t.join_blocking();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is_cancelled());
  EXPECT_FALSE(ran->load()) << "the aborted task ran its first step";
}

TEST(async_task, SpawnFnKeepsLambdaCapturesAlive) {
  auto text = std::make_shared<std::string>("kept");
  auto t = rt().spawn_fn([text, copy = std::string(200, 'x')]() -> asio::awaitable<std::size_t> {
    co_await sleep_for(2ms);  // the lambda object itself is long gone from the caller by now
    co_return text->size() + copy.size();
  });
  auto r = t.join_blocking();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 204u);
  auto v = rt().spawn_fn([]() -> asio::awaitable<void> { co_await sleep_for(1ms); }).join_blocking();
  EXPECT_TRUE(v.has_value());
}

TEST(async_task, DetachedTaskRunsOnAndAbortHandleStopsIt) {
  auto steps = std::make_shared<std::atomic<int>>(0);
  auto flag = std::make_shared<std::atomic<bool>>(false);
  auto t = rt().spawn(step_forever(steps, flag));
  auto handle = t.abort_handle();
  t.detach();
  while (steps->load() < 3) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(handle.is_finished());
  handle.abort();
  while (!handle.is_finished()) std::this_thread::sleep_for(1ms);
}

asio::awaitable<std::string> join_with_deadline(Task<void>* t) {
  auto r = co_await t->join_for(20ms);
  co_return r ? std::string("done") : r.error().display();
}

TEST(async_task, JoinDeadlineLeavesTheTaskRunning) {
  auto t = rt().spawn(sleep_for(24h));
  auto r = rt().block_on(join_with_deadline(&t));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, "deadline elapsed");
  EXPECT_FALSE(t.is_finished());
  t.abort();
  EXPECT_TRUE(t.join_blocking().error().is_cancelled());
}

asio::awaitable<int> throws() {
  co_await sleep_for(1ms);
  throw std::runtime_error("boom");
}

TEST(async_task, StrayExceptionIsLoggedAndJoinsAsPanicWithItsText) {
  log::ScopedCapture cap(log::Level::kError, "brindlecrest::core::async");
  auto r = rt().spawn(throws()).join_blocking();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "task panicked: boom");
  auto logged = cap.find("Task ended with an uncaught exception");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].field("error"), "boom");
}

// A member coroutine aborted after its owner's last outside handle went: it still unwinds (its
// locals' destructors run) after the abort, so the owner must outlive that.
TEST(async_task, KeepingHoldsTheOwnerUntilItsCoroutineHasUnwound) {
  struct Owner {
    std::atomic<bool>* destroyed;
    ~Owner() { destroyed->store(true); }
    asio::awaitable<void> run(std::atomic<bool>* started, std::atomic<bool>* go, std::atomic<bool>* owner_gone) {
      struct Unwind {
        std::atomic<bool>* destroyed;
        std::atomic<bool>* owner_gone;
        ~Unwind() { owner_gone->store(destroyed->load()); }
      } unwind{destroyed, owner_gone};
      started->store(true);
      while (!go->load()) std::this_thread::yield();
      co_await sleep_for(24h);
    }
  };
  std::atomic<bool> destroyed{false}, started{false}, go{false}, owner_gone{true};
  std::shared_ptr<Owner> owner(new Owner{&destroyed});
  auto t = rt().spawn(keeping(owner, owner->run(&started, &go, &owner_gone)));
  ASSERT_TRUE(eventually([&] { return started.load(); }));
  t.abort();
  owner.reset();
  EXPECT_FALSE(destroyed.load()) << "the running coroutine keeps its owner";
  go.store(true);
  EXPECT_FALSE(t.join_blocking().has_value());
  EXPECT_FALSE(owner_gone.load()) << "the owner was destroyed before its coroutine unwound";
  EXPECT_TRUE(destroyed.load());
}

TEST(async_task, AbortWhileParkedInAnEitherWaitIsACancellationNotAPanic) {
  log::ScopedCapture cap(log::Level::kError, "brindlecrest::core::async");
  std::atomic<bool> parked{false};
  auto body = [](std::atomic<bool>* parked) -> asio::awaitable<bool> {
    parked->store(true);
    co_return co_await with_timeout(24h, sleep_for(24h));
  };
  auto t = rt().spawn(body(&parked));
  // The abort runs on the task's strand, after the step that parks it.
  while (!parked.load()) std::this_thread::yield();
  t.abort();
  auto r = t.join_blocking();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is_cancelled()) << r.error().display();
  EXPECT_TRUE(cap.find("Task ended with an uncaught exception").empty());
}

asio::awaitable<std::string> deadlines() {
  std::string out;
  out += (co_await with_timeout(5ms, sleep_for(24h))) ? "finished" : "timed out";
  auto v = co_await with_timeout(5s, answer());
  out += v ? "," + std::to_string(*v) : ",none";
  co_return out;
}

TEST(async_task, WithTimeoutCancelsTheSlowBranch) {
  auto r = rt().block_on(deadlines());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, "timed out,42");
}

asio::awaitable<int> answer_after_a_yield() {
  co_await yield_now();
  co_return 7;
}

// Deadlines share one timer per runtime, armed for the earliest: a deadline withdrawn early
// leaves the timer armed, and later deadlines must still fire when it goes off; an earlier
// deadline must re-arm it (the 24 h sleep above arms it first).
asio::awaitable<std::string> withdrawn_deadline() {
  std::string out;
  auto early = co_await with_timeout(30ms, answer_after_a_yield());
  out += early ? std::to_string(*early) : "none";
  out += (co_await with_timeout(60ms, sleep_for(24h))) ? ",finished" : ",timed out";
  co_await sleep_for(80ms);
  out += ",slept";
  co_return out;
}

TEST(async_task, LaterDeadlinesFireAfterAnEarlierOneWasWithdrawn) {
  auto r = rt().block_on(withdrawn_deadline());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, "7,timed out,slept");
}

TEST(async_blocking, JobResultAndPanicText) {
  auto ok = rt().spawn_blocking([] { return 7; }).join_blocking();
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, 7);
  set_panic_hook([](const std::string&) {});
  auto bad = rt().spawn_blocking([]() -> int { throw std::runtime_error("disk gone"); }).join_blocking();
  set_panic_hook(nullptr);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().display(), "task panicked: disk gone");
}

asio::awaitable<void> count_then_maybe_throw(std::shared_ptr<std::atomic<int>> done, bool fail) {
  co_await sleep_for(1ms);
  ++*done;
  if (fail) throw std::runtime_error("body broke");
}

// A detached task runs to its end with no handle; one that throws is reported, not lost.
TEST(async_task, DetachedTasksRunToTheirEndAndReportAnEscapedException) {
  auto done = std::make_shared<std::atomic<int>>(0);
  auto reported = std::make_shared<std::vector<std::string>>();
  auto mu = std::make_shared<std::mutex>();
  set_panic_hook([reported, mu](const std::string& what) {
    std::lock_guard lock(*mu);
    reported->push_back(what);
  });
  for (int i = 0; i < 8; ++i) spawn_detached(rt().executor(), count_then_maybe_throw(done, i == 3));
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(*mu);
    return done->load() == 8 && reported->size() == 1;
  }));
  set_panic_hook(nullptr);
  std::lock_guard lock(*mu);
  ASSERT_EQ(reported->size(), 1u);
  EXPECT_NE(reported->front().find("body broke"), std::string::npos) << reported->front();
}

asio::awaitable<void> join_other(Task<void>* other) { (void)co_await other->join(); }

TEST(async_runtime, ShutdownCancelsSuspendedTasksAndQueuedJobs) {
  Task<void> sleeping;
  Task<void> joiner;
  Task<int> queued;
  {
    Runtime small(RuntimeOptions{.worker_threads = 1, .blocking_threads = 1, .name = "small"});
    sleeping = small.spawn(sleep_for(24h));
    joiner = small.spawn(join_other(&sleeping));
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto started = std::make_shared<std::atomic<bool>>(false);
    auto busy = small.spawn_blocking([release, started] {
      started->store(true);
      while (!release->load()) std::this_thread::sleep_for(1ms);
    });
    queued = small.spawn_blocking([] { return 1; });  // waits behind the busy job
    std::thread unblock([release] {
      std::this_thread::sleep_for(20ms);
      release->store(true);
    });
    while (!started->load()) std::this_thread::sleep_for(1ms);
    small.shutdown();
    unblock.join();
    EXPECT_TRUE(busy.join_blocking().has_value());  // a running job finishes
  }
  EXPECT_TRUE(sleeping.join_blocking().error().is_cancelled());
  EXPECT_TRUE(joiner.join_blocking().error().is_cancelled());
  auto q = queued.join_blocking();
  // Either it slipped in before the pool stopped, or it was dropped as cancelled.
  if (!q.has_value()) {
    EXPECT_TRUE(q.error().is_cancelled());
  }
}

// Holds its thread, without suspending, until `all` holders have started: they can all end well
// only if each has a worker of its own at the same time.
asio::awaitable<bool> hold_until_all_started(std::atomic<int>* started, int all) {
  started->fetch_add(1);
  const auto until = Clock::now() + 20s;
  while (started->load() < all) {
    if (Clock::now() > until) co_return false;
    std::this_thread::yield();
  }
  co_return true;
}

asio::awaitable<int> spawn_holders(Runtime* runtime, std::atomic<int>* started, int all) {
  std::vector<Task<bool>> holders;
  for (int i = 0; i < all; ++i) holders.push_back(runtime->spawn(hold_until_all_started(started, all)));
  int held = 0;
  for (auto& h : holders) {
    auto r = co_await h.join();
    held += r && *r;
  }
  co_return held;
}

TEST(async_runtime, SeparateTasksRunOnEveryWorkerAtOnce) {
  constexpr int kWorkers = 4;
  Runtime spread(RuntimeOptions{.worker_threads = kWorkers, .blocking_threads = 1, .name = "spread"});
  {
    std::atomic<int> started{0};
    std::vector<Task<bool>> holders;
    for (int i = 0; i < kWorkers; ++i) holders.push_back(spread.spawn(hold_until_all_started(&started, kWorkers)));
    for (auto& h : holders) {
      auto r = h.join_blocking();
      ASSERT_TRUE(r);
      EXPECT_TRUE(*r) << "spawned from outside, the tasks did not run side by side";
    }
  }
  // Spawned one after another from a task, they go to the other workers and start at once.
  std::atomic<int> started{0};
  auto held = spread.block_on(spawn_holders(&spread, &started, kWorkers - 1));
  ASSERT_TRUE(held);
  EXPECT_EQ(*held, kWorkers - 1) << "spawned from a task, the tasks did not run side by side";
}

asio::awaitable<void> hold_a_socket_and_sleep(asio::any_io_executor socket_worker, std::atomic<bool>* asleep) {
  asio::ip::tcp::socket socket(socket_worker);
  socket.open(asio::ip::tcp::v4());
  asleep->store(true);
  co_await sleep_for(24h);
}

TEST(async_runtime, ShutdownDropsATaskThatHoldsAnotherWorkersSocket) {
  Task<void> sleeper;
  {
    Runtime pair(RuntimeOptions{.worker_threads = 2, .blocking_threads = 1, .name = "pair"});
    auto first = pair.executor();
    auto second = pair.executor();
    std::atomic<bool> asleep{false};
    // Dropping the task closes a socket of the first worker after the second's task is gone.
    sleeper = spawn(second, hold_a_socket_and_sleep(first, &asleep));
    ASSERT_TRUE(eventually([&] { return asleep.load(); }));
    pair.shutdown();
  }
  EXPECT_TRUE(sleeper.join_blocking().error().is_cancelled());
}

asio::awaitable<int> run_blocking_in_task() {
  auto r = co_await run_blocking([] { return 5; });
  co_return r ? *r : -1;
}

TEST(async_blocking, RunBlockingFromACoroutine) {
  auto r = rt().block_on(run_blocking_in_task());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 5);
}

asio::awaitable<int> join_all(int n) {
  TaskSet<int> set;
  for (int i = 1; i <= n; ++i) {
    set.add(spawn([](int v) -> asio::awaitable<int> {
      co_await sleep_for(std::chrono::milliseconds(v));
      co_return v;
    }(i)));
  }
  int sum = 0;
  while (auto r = co_await set.join_next()) sum += r->value();
  co_return sum;
}

TEST(async_task_set, JoinNextCollectsEveryChild) {
  auto r = rt().block_on(join_all(5));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 15);
}

// Counts the frames of child tasks still alive.
struct Alive {
  std::shared_ptr<std::atomic<int>> n;
  explicit Alive(std::shared_ptr<std::atomic<int>> c) : n(std::move(c)) { ++*n; }
  Alive(Alive&& o) noexcept : n(std::move(o.n)) {}
  ~Alive() {
    if (n) --*n;
  }
};

asio::awaitable<void> sleep_long([[maybe_unused]] Alive alive, std::shared_ptr<std::atomic<int>> woke) {
  co_await sleep_for(24h);
  ++*woke;
}

TEST(async_task_set, DroppingTheSetAbortsItsChildren) {
  auto alive = std::make_shared<std::atomic<int>>(0);
  auto woke = std::make_shared<std::atomic<int>>(0);
  std::vector<AbortHandle> handles;
  {
    TaskSet<void> set;
    for (int i = 0; i < 3; ++i) {
      auto t = rt().spawn(sleep_long(Alive(alive), woke));
      handles.push_back(t.abort_handle());
      set.add(std::move(t));
    }
    EXPECT_EQ(alive->load(), 3);
  }
  // Without the abort the children would sleep on for a day.
  EXPECT_TRUE(eventually([&] { return alive->load() == 0; })) << alive->load() << " children still alive";
  // A task is marked finished after its frame (and what it holds) is gone.
  EXPECT_TRUE(eventually([&] { return std::ranges::all_of(handles, [](const auto& h) { return h.is_finished(); }); }));
  EXPECT_EQ(woke->load(), 0);
}

TEST(async_cancellation, ChildNeverCancelsItsParent) {
  CancellationToken parent;
  auto child = parent.child();
  auto grandchild = child.child();
  child.cancel();
  EXPECT_TRUE(child.is_cancelled());
  EXPECT_TRUE(grandchild.is_cancelled());
  EXPECT_FALSE(parent.is_cancelled());

  auto sibling = parent.child();
  parent.cancel();
  EXPECT_TRUE(sibling.is_cancelled());
  EXPECT_TRUE(parent.child().is_cancelled());  // born cancelled
}

// Only the call that does the cancelling says so: a once-only step hangs on it, even among
// racing callers and a cancel that came down from an ancestor.
TEST(async_cancellation, CancelAnswersWhetherThisCallCancelled) {
  CancellationToken root;
  auto child = root.child();
  EXPECT_TRUE(root.cancel());
  EXPECT_FALSE(root.cancel());
  EXPECT_FALSE(child.cancel());

  CancellationToken raced;
  std::atomic<int> winners{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i)
    callers.emplace_back([&] {
      if (raced.cancel()) ++winners;
    });
  for (auto& t : callers) t.join();
  EXPECT_EQ(winners.load(), 1);
}

// Both branches share the task's strand: the waiter parks before the other branch runs, so the
// wake comes from the cancel, and a wake before it would be seen.
asio::awaitable<std::string> wake_after_ancestor_cancel() {
  using namespace asio::experimental::awaitable_operators;
  CancellationToken root;
  auto grandchild = root.child().child();
  bool woken = false;
  auto waiter = [](CancellationToken t, bool* woken) -> asio::awaitable<void> {
    co_await t.cancelled();
    *woken = true;
  };
  auto canceller = [](CancellationToken root, bool* woken) -> asio::awaitable<bool> {
    co_await yield_now();
    bool early = *woken;
    root.cancel();
    co_return early;
  };
  auto early = co_await with_timeout(10s, waiter(grandchild, &woken) && canceller(root, &woken));
  if (!early) co_return "never woken";
  co_return std::string(*early ? "woke early" : "waited") + (woken ? ",woken" : ",asleep");
}

TEST(async_cancellation, WaiterWakesWhenAnAncestorIsCancelled) {
  auto r = rt().block_on(wake_after_ancestor_cancel());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, "waited,woken");
}

}  // namespace
}  // namespace brindlecrest::core::async
