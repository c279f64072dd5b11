/*
 * Exercises the broadcast, mpsc, oneshot and watch channels and the wait, lock and timer
 * primitives beside them. Cases that need no suspension call the try_ functions straight from the
 * test body. The others are coroutines that fold what they observed into a string, vector or
 * count, which the test compares after run() has driven them. Handles are moved into a local of a
 * tiny block to end their life at an exact point, since dropping the last sender or receiver is
 * what closes a channel. Short sleeps give a spawned task time to park before the next step.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/async/broadcast.hpp"
#include "core/async/cancellation.hpp"
#include "core/async/interval.hpp"
#include "core/async/mpsc.hpp"
#include "core/async/notify.hpp"
#include "core/async/oneshot.hpp"
#include "core/async/runtime.hpp"
#include "core/async/rw_lock.hpp"
#include "core/async/select.hpp"
#include "core/async/semaphore.hpp"
#include "core/async/timeout.hpp"
#include "core/async/watch.hpp"
#include "test_runtime.hpp"

namespace brindlecrest::core::async {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

using test::rt;
using test::run;

// Ten sends into four slots overwrite the values 0 to 5, so the first receive reports 6 missed and
// the cursor moves on to value 6.
TEST(async_broadcast, LagIsReportedOnceWithTheMissedCount) {
  auto [tx, rx] = broadcast::channel<int>(4);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(tx.send(i).has_value());
  auto r = rx.try_recv();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), (broadcast::RecvError{broadcast::RecvError::Kind::kLagged, 6}));
  // Then the oldest four still held, in order, and no second lag report.
  for (int want = 6; want < 10; ++want) {
    auto v = rx.try_recv();
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, want);
  }
  // The sender is still alive here, so a drained receiver must answer empty and not closed.
  EXPECT_TRUE(rx.try_recv().error().empty());
}

TEST(async_broadcast, ReceiverCountAndSendWithoutReceivers) {
  auto [tx, rx0] = broadcast::channel<std::string>(8);
  EXPECT_EQ(tx.receiver_count(), 1u);
  {
    auto rx1 = tx.subscribe();
    EXPECT_EQ(tx.receiver_count(), 2u);
    auto sent = tx.send("a");
    ASSERT_TRUE(sent.has_value());
    // A successful send returns how many receivers the message went to, here rx0 and rx1.
    EXPECT_EQ(*sent, 2u);
    EXPECT_EQ(*rx1.try_recv(), "a");
  }
  { auto drop = std::move(rx0); }
  EXPECT_FALSE(tx.has_receivers());
  auto r = tx.send("lost");
  ASSERT_FALSE(r.has_value());
  // With no receiver left the send fails and hands the message back in the error, so the caller
  // does not lose it.
  EXPECT_EQ(r.error().value, "lost");
}

TEST(async_broadcast, NewSubscriberSeesOnlyLaterMessagesAndClosedAfterLastSender) {
  auto [tx, rx] = broadcast::channel<int>(8);
  ASSERT_TRUE(tx.send(1).has_value());
  // Subscribing between the two sends fixes where this receiver starts: after 1 and before 2.
  auto late = tx.subscribe();
  ASSERT_TRUE(tx.send(2).has_value());
  EXPECT_EQ(*late.try_recv(), 2);
  { auto gone = std::move(tx); }
  // Messages still buffered outlive the last sender. The receiver reads 1 and 2 first and sees
  // closed only once nothing is left.
  EXPECT_EQ(*rx.try_recv(), 1);
  EXPECT_EQ(*rx.try_recv(), 2);
  EXPECT_TRUE(rx.try_recv().error().closed());
}

// Collects until the channel closes. A lag is stored as the negated missed count, so lost messages
// show up in the result as a wrong value instead of passing unnoticed. The receiver is taken by
// value so that the coroutine frame owns it.
asio::awaitable<std::vector<int>> recv_all(broadcast::Receiver<int> rx) {
  std::vector<int> got;
  for (;;) {
    auto r = co_await rx.recv();
    if (!r) {
      if (r.error().closed()) co_return got;
      got.push_back(-static_cast<int>(r.error().missed));
      continue;
    }
    got.push_back(*r);
  }
}

TEST(async_broadcast, EveryReceiverSeesEveryMessageAcrossThreads) {
  // The capacity exceeds the 1000 messages sent, so even a receiver that has not run yet cannot
  // lag.
  auto [tx, rx] = broadcast::channel<int>(2048);
  std::vector<Task<std::vector<int>>> tasks;
  // subscribe() runs here on the test thread, before the first send, so a task that starts late
  // still misses nothing.
  for (int i = 0; i < 4; ++i) tasks.push_back(rt().spawn(recv_all(tx.subscribe())));
  { auto drop = std::move(rx); }
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(tx.send(i).has_value());
  { auto drop = std::move(tx); }
  // The joins can return because the sender was dropped above: recv_all ends only on closed.
  // join_blocking is usable since the test body runs outside the runtime.
  for (auto& t : tasks) {
    auto r = t.join_blocking();
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->size(), 1000u);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ((*r)[i], i);
  }
}

// Two producers share one bounded channel with this consumer and the count of received values is
// returned. The lambda captures nothing and takes its sender by value, because a coroutine's
// captures live in the lambda object while its parameters are kept in the frame.
asio::awaitable<int> produce_consume(std::size_t cap, int n) {
  auto [tx, rx] = mpsc::channel<int>(cap);
  auto producer = [](mpsc::Sender<int> tx, int n) -> asio::awaitable<void> {
    for (int i = 0; i < n; ++i) {
      auto r = co_await tx.send(i);
      if (!r) co_return;
    }
  };
  // Each producer gets its own copy of the sender. This function's copy must be dropped before the
  // receive loop, or the channel would stay open and the loop would never end.
  auto p1 = spawn(producer(tx, n));
  auto p2 = spawn(producer(tx, n));
  { auto drop = std::move(tx); }
  int count = 0;
  while (auto v = co_await rx.recv()) ++count;  // ends once both producers are gone
  (void)co_await p1.join();
  (void)co_await p2.join();
  co_return count;
}

TEST(async_mpsc, BoundedChannelDeliversEverythingAndEndsWithTheLastSender) {
  // Two producers of 500 values each make 1000. With room for only 4, the sends have to wait for
  // the consumer along the way.
  EXPECT_EQ(run(produce_consume(4, 500)), 1000);
}

TEST(async_mpsc, TrySendFullAndClosedHandTheValueBack) {
  auto [tx, rx] = mpsc::channel<std::string>(1);
  ASSERT_TRUE(tx.try_send("one").has_value());
  auto full = tx.try_send("two");
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error().kind, mpsc::TrySendErrorKind::kFull);
  EXPECT_EQ(full.error().value, "two");
  EXPECT_TRUE(rx.try_recv().has_value());
  // Taking "one" emptied the single slot, and tx is still alive, so the answer is kEmpty and not
  // kDisconnected.
  EXPECT_EQ(rx.try_recv().error(), mpsc::TryRecvError::kEmpty);
  // Closing from the receiving end makes later sends fail with kClosed although the slot is free.
  rx.close();
  auto closed = tx.try_send("three");
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().kind, mpsc::TrySendErrorKind::kClosed);
  EXPECT_TRUE(tx.is_closed());
}

// Several sources at once: whichever wins, the others keep their messages.
asio::awaitable<std::vector<std::string>> select_both_ready() {
  auto [atx, arx] = mpsc::channel<std::string>(8);
  auto [btx, brx] = broadcast::channel<std::string>(8);
  CancellationToken stop;
  std::vector<std::string> got;
  if (!atx.try_send("a1")) co_return got;
  if (!btx.send("b1")) co_return got;
  // Nothing is consumed by a wait that times out.
  auto none = co_await wait_any(Clock::now() - 1ms, stop);
  if (none) got.push_back("unexpected");
  // Round 0 finds both channels ready and takes the source listed first, a1. Round 1 finds only
  // b1, which must have survived losing. Round 2 has two empty but open channels, so the cancelled
  // token wins with index 2.
  for (int round = 0; round < 3; ++round) {
    if (round == 2) stop.cancel();
    auto which = co_await wait_any(std::nullopt, arx, brx, stop);
    if (!which) break;
    if (*which == 0) got.push_back(*arx.try_recv());
    if (*which == 1) got.push_back(*brx.try_recv());
    if (*which == 2) got.push_back("stop");
  }
  co_return got;
}

TEST(async_wait_any, MessageOfTheLosingSourceIsNotLost) {
  EXPECT_EQ(run(select_both_ready()), (std::vector<std::string>{"a1", "b1", "stop"}));
}

// Drains two channels through wait_any while their producers keep sending, and returns how many
// values arrived. Any value taken by a wait that lost or timed out would make the count fall
// short.
asio::awaitable<int> select_under_load(int n) {
  auto [atx, arx] = mpsc::channel<int>(16);
  auto [btx, brx] = mpsc::channel<int>(16);
  auto producer = [](mpsc::Sender<int> tx, int n) -> asio::awaitable<void> {
    for (int i = 0; i < n; ++i) (void)co_await tx.send(i);
  };
  auto pa = spawn(producer(std::move(atx), n));
  auto pb = spawn(producer(std::move(btx), n));
  int count = 0;
  bool a_open = true, b_open = true;
  while (a_open || b_open) {
    // A short deadline keeps timing-out waits in the mix; they must take nothing.
    auto which = co_await wait_any(Clock::now() + 50us, arx, brx);
    // A timeout carries no index, so the loop simply waits again; whatever arrived meanwhile is
    // still in its channel.
    if (!which) continue;
    auto& rx = *which == 0 ? arx : brx;
    auto r = rx.try_recv();
    if (r) {
      ++count;
    } else if (r.error() == mpsc::TryRecvError::kDisconnected) {
      (*which == 0 ? a_open : b_open) = false;
      // Once one side has disconnected there is nothing left to select between. The other is
      // drained with plain recv, which ends when its producer finishes, and clearing both flags
      // then ends the outer loop.
      if (!a_open && b_open) {
        while (auto v = co_await brx.recv()) ++count;
        b_open = false;
      } else if (!b_open && a_open) {
        while (auto v = co_await arx.recv()) ++count;
        a_open = false;
      }
    }
  }
  (void)co_await pa.join();
  (void)co_await pb.join();
  co_return count;
}

TEST(async_wait_any, NothingIsLostUnderConcurrentSendsAndTimeouts) { EXPECT_EQ(run(select_under_load(2000)), 4000); }

asio::awaitable<std::string> oneshot_cases() {
  std::string out;
  {
    auto [tx, rx] = oneshot::channel<int>();
    auto sender = [](oneshot::Sender<int> tx) -> asio::awaitable<void> {
      // The delay lets the receiver reach recv() first, so the value normally arrives at a parked
      // waiter.
      co_await sleep_for(1ms);
      (void)std::move(tx).send(9);
    };
    auto t = spawn(sender(std::move(tx)));
    auto v = co_await rx.recv();
    out += v ? std::to_string(*v) : "err";
  }
  {
    auto [tx, rx] = oneshot::channel<int>();
    { auto drop = std::move(tx); }
    auto v = co_await rx.recv();
    out += v ? ",value" : ",closed";
  }
  {
    auto [tx, rx] = oneshot::channel<int>();
    { auto drop = std::move(rx); }
    // Returns once the receiver is gone, so the send below is certain to fail and hand 3 back as
    // its error.
    co_await tx.closed();
    auto back = std::move(tx).send(3);
    out += back ? ",sent" : ",returned " + std::to_string(back.error());
  }
  co_return out;
}

TEST(async_oneshot, ValueClosedSenderAndDroppedReceiver) { EXPECT_EQ(run(oneshot_cases()), "9,closed,returned 3"); }

asio::awaitable<std::vector<int>> watch_cases() {
  auto [tx, rx] = watch::channel<int>(0);
  std::vector<int> seen;
  auto waiter = [](watch::Receiver<int> rx) -> asio::awaitable<int> {
    auto r = co_await rx.changed();
    co_return r ? rx.borrow() : -1;
  };
  // The waiter gets a copy of rx with its own record of what it has seen. It reads 2, while the
  // outer rx still has an unseen change afterwards.
  auto t = spawn(waiter(rx));
  co_await sleep_for(1ms);
  tx.send(2);
  // Joining before 3 is sent guarantees that the waiter reads 2 and not a later value.
  auto first = co_await t.join();
  seen.push_back(first ? *first : -2);
  tx.send(3);
  tx.send(4);  // a receiver sees the latest value, not every one
  EXPECT_TRUE(rx.has_changed());
  if (!co_await rx.changed()) seen.push_back(-3);
  seen.push_back(rx.borrow());
  EXPECT_FALSE(rx.has_changed());
  // The callback returns false, so this must not count as a change, and the receiver's next
  // changed() can end only through the sender's drop.
  EXPECT_FALSE(tx.send_if_modified([](int& v) { return v == 99; }));
  { auto drop = std::move(tx); }
  auto closed = co_await rx.changed();
  seen.push_back(closed ? 0 : -1);
  co_return seen;
}

TEST(async_watch, ChangedSeesTheLatestValueAndClosesWithTheSender) {
  EXPECT_EQ(run(watch_cases()), (std::vector<int>{2, 4, -1}));
}

asio::awaitable<std::string> notify_cases(std::shared_ptr<Notify> n) {
  using namespace asio::experimental::awaitable_operators;
  std::string out;
  n->notify_one();         // nobody waits: a permit is stored
  co_await n->notified();  // and taken at once
  n->notify_waiters();     // nobody waits: nothing is stored
  // Both branches share this task's strand: the waiter has parked (or taken a stored permit and
  // ended) by the time the other branch looks, with no wait on the clock.
  bool woken = false;
  auto waiter = [](std::shared_ptr<Notify> n, bool* woken) -> asio::awaitable<void> {
    co_await n->notified();
    *woken = true;
  };
  auto look_then_wake = [](std::shared_ptr<Notify> n, bool* woken) -> asio::awaitable<bool> {
    co_await yield_now();
    bool early = *woken;
    n->notify_waiters();
    co_return early;
  };
  // The && finishes only when both branches have, so a waiter that is never woken would hang the
  // test. The timeout turns that into "never woken".
  auto early = co_await with_timeout(5s, waiter(n, &woken) && look_then_wake(n, &woken));
  // An empty result means the timeout fired. Otherwise the flag tells whether the waiter got
  // through before the second notify_waiters(), which would mean the first had left a permit.
  out += !early ? "never woken" : *early ? "stored" : "nothing stored";
  out += woken ? ",woken" : ",asleep";
  co_return out;
}

TEST(async_notify, OnePermitIsKeptButNotifyWaitersLeavesNone) {
  EXPECT_EQ(run(notify_cases(std::make_shared<Notify>())), "nothing stored,woken");
}

asio::awaitable<int> notify_handoff(std::shared_ptr<Notify> n) {
  auto waiter = [](std::shared_ptr<Notify> n) -> asio::awaitable<int> {
    co_await n->notified();
    co_return 1;
  };
  auto first = spawn(waiter(n));
  co_await sleep_for(2ms);
  auto second = spawn(waiter(n));
  co_await sleep_for(2ms);
  // The first waiter is the older one in the queue. It is aborted and joined before notify_one(),
  // so its unwinding is over and the notification has to reach the second. If it were lost,
  // join_for would give up after 5 seconds and the result would be 0.
  first.abort();
  (void)co_await first.join();
  n->notify_one();
  auto r = co_await second.join_for(5s);
  co_return r ? *r : 0;
}

TEST(async_notify, AbortedWaiterDoesNotSwallowTheNextNotification) {
  EXPECT_EQ(run(notify_handoff(std::make_shared<Notify>())), 1);
}

// The wait list hands wakes out oldest first and skips waiters already woken, also after it has
// dropped the slots it handed out (a list that is never drained) and after a removal.
TEST(async_wait_list, WakesOldestFirstAcrossItsCompaction) {
  std::vector<std::shared_ptr<detail::Waiter>> w;
  for (int i = 0; i < 60; ++i) w.push_back(std::make_shared<detail::Waiter>());
  detail::WaitList list;
  for (int i = 0; i < 40; ++i) list.add(w[i]);
  std::vector<int> order;
  auto wake_next = [&] {
    if (!list.wake_one()) return false;
    // The list does not say whom it woke, so the waiters are scanned for one that is chosen and
    // not yet recorded.
    for (int i = 0; i < 60; ++i) {
      if (w[i]->chosen() && std::find(order.begin(), order.end(), i) == order.end()) order.push_back(i);
    }
    return true;
  };
  // These wakes take 0 to 24 and leave 25 to 39 queued, so the removal, the outside wake and the
  // later additions act on a partly consumed list.
  for (int i = 0; i < 25; ++i) ASSERT_TRUE(wake_next());
  list.remove(w[30].get());
  // A direct wake() must leave chosen() false, otherwise the scan in wake_next would record 35 and
  // the order would not match.
  w[35]->wake();  // woken elsewhere: skipped
  for (int i = 40; i < 60; ++i) list.add(w[i]);
  while (wake_next()) {
  }
  std::vector<int> expected;
  for (int i = 0; i < 60; ++i) {
    if (i != 30 && i != 35) expected.push_back(i);
  }
  EXPECT_EQ(order, expected);
  EXPECT_TRUE(list.empty());
  // A removed waiter was neither woken nor spoilt: it can be added again below and is then reached
  // by wake_all().
  EXPECT_FALSE(w[30]->woken());

  list.add(w[30]);
  list.wake_all();
  EXPECT_TRUE(w[30]->woken());
  EXPECT_TRUE(list.empty());
}

asio::awaitable<std::string> semaphore_cases() {
  Semaphore sem(2);
  std::string out;
  auto p1 = co_await sem.acquire();
  auto p2 = sem.try_acquire();
  out += (p1 && p2) ? "two" : "fail";
  out += sem.try_acquire().error() == AcquireError::kNoPermits ? ",none" : ",extra";
  // Takes a pointer to a semaphore in the caller's frame, so both spawned waiters are joined
  // before that frame ends. The permit is a local and goes back when the coroutine finishes.
  auto waiter = [](Semaphore* s) -> asio::awaitable<bool> {
    auto p = co_await s->acquire();
    co_return p.has_value();
  };
  auto t = spawn(waiter(&sem));
  co_await sleep_for(1ms);
  { auto release = std::move(*p2); }
  auto got = co_await t.join();
  out += (got && *got) ? ",released" : ",stuck";
  // Together with p1 this uses up both permits again, so the next waiter has to block until
  // close() fails it.
  auto held = sem.try_acquire();  // the permit the waiter gave back when it ended
  auto blocked2 = spawn(waiter(&sem));
  co_await sleep_for(1ms);
  sem.close();
  auto closed = co_await blocked2.join();
  out += (closed && !*closed) ? ",closed" : ",open";
  out += sem.try_acquire().error() == AcquireError::kClosed ? ",refused" : ",given";
  co_return out;
}

TEST(async_semaphore, PermitsReleaseOnDropAndCloseFailsWaiters) {
  EXPECT_EQ(run(semaphore_cases()), "two,none,released,closed,refused");
}

asio::awaitable<std::string> rwlock_cases() {
  RwLock<int> lock(1);
  std::string out;
  {
    auto r1 = co_await lock.read();
    auto r2 = lock.try_read();
    out += r2 ? "shared" : "exclusive";
    // The two read guards live until the end of this block. They make try_write fail here, and
    // their release lets the write() below proceed.
    out += lock.try_write() ? ",write" : ",nowrite";
  }
  {
    auto w = co_await lock.write();
    *w = 5;
    out += lock.try_read() ? ",read" : ",noread";
  }
  // The outer dereference goes through the result and the inner one through the guard. The
  // temporary guard lasts until the end of the statement, long enough to read the 5.
  out += "," + std::to_string(**lock.try_read());
  co_return out;
}

TEST(async_rw_lock, ReadersShareWritersExclude) { EXPECT_EQ(run(rwlock_cases()), "shared,nowrite,noread,5"); }

TEST(async_interval, MissedTicksAreSkipped) {
  const auto t0 = Clock::time_point{} + 1h;
  const auto p = 500ms;
  struct Case {
    Clock::duration now_after;
    Clock::duration want_after;
  } cases[] = {
      {100ms, 500ms},  // on time: one period on
      {499ms, 500ms},
      {500ms, 1000ms},   // a tick exactly due now was missed
      {1700ms, 2000ms},  // three missed, fires on the grid, not in a burst
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.now_after.count());
    // The next tick is the first grid point strictly after now. At 1700ms the points 500, 1000 and
    // 1500 have passed, so it is 2000ms, not 1700 plus a period.
    EXPECT_EQ(next_tick_after(t0, p, t0 + c.now_after), t0 + c.want_after);
  }
}

asio::awaitable<int> interval_first_tick_is_immediate() {
  // With a 24 hour period, a first tick that waited one period would stall the test instead of
  // passing by luck.
  Interval iv(24h);
  auto start = Clock::now();
  auto fired = co_await iv.tick();
  // The tick returns its due time, which must not be later than the moment just before the wait.
  co_return fired <= start ? 1 : 0;
}

TEST(async_interval, FirstTickFiresAtOnce) { EXPECT_EQ(run(interval_first_tick_is_immediate()), 1); }

}  // namespace
}  // namespace brindlecrest::core::async
