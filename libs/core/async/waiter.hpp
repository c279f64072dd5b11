#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>
#include <utility>

namespace brindlecrest::core::async {

using Clock = std::chrono::steady_clock;

namespace detail {

// One suspended coroutine waiting for "something changed". Sources (channels, notify, tokens)
// keep shared pointers to waiters and wake them; the woken coroutine re-checks its source itself,
// so a wake never carries a value and a cancelled wait never loses one.
class Waiter : public std::enable_shared_from_this<Waiter> {
 public:
  enum class Outcome { kWoken, kTimedOut };

  Waiter();
  ~Waiter();
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  // How a woken coroutine is resumed. kAnyThread queues it for whichever runtime thread is free,
  // so it runs beside the waker. kAfterThisStep suits a waker whose step is about to end (a
  // reply handed over): woken from a runtime thread, the coroutine runs next on that same
  // thread, without another thread being woken for it; elsewhere it is as kAnyThread.
  enum class Resume { kAnyThread, kAfterThisStep };

  // Idempotent; safe from any thread and under the source's lock: the woken coroutine never
  // runs inside this call.
  void wake(Resume how = Resume::kAnyThread);
  bool woken() const;
  // Set by WaitList::wake_one so a cancelled waiter can hand its wake-up on.
  void mark_chosen() { chosen_ = true; }
  bool chosen() const { return chosen_; }

  // A wait in progress (defined where waits are implemented).
  struct Suspension;

 private:
  friend boost::asio::awaitable<Outcome> wait(std::shared_ptr<Waiter>, std::optional<Clock::time_point>);
  friend class WaiterService;
  friend struct CancelWait;
  // Resumes the suspended wait `only` (any, when null) with `ec`; a later wait is left alone.
  void resume(const Suspension* only, boost::system::error_code ec, Resume how = Resume::kAnyThread);

  mutable std::mutex mu_;
  bool woken_ = false;
  bool chosen_ = false;
  std::unique_ptr<Suspension> suspension_;  // set while a wait is suspended
};

// Suspends until the waiter is woken or the deadline passes. Cancellation of the calling
// coroutine (task abort, a losing branch) throws boost::system::system_error(operation_aborted).
boost::asio::awaitable<Waiter::Outcome> wait(std::shared_ptr<Waiter> w,
                                             std::optional<Clock::time_point> deadline = std::nullopt);

// FIFO list of waiters, guarded by the owner's mutex. A vector with a read position rather than a
// deque: a list that never holds a waiter allocates nothing, and one in steady use keeps its room.
class WaitList {
 public:
  void add(const std::shared_ptr<Waiter>& w) { list_.push_back(w); }
  void remove(const Waiter* w) {
    for (auto it = list_.begin() + static_cast<std::ptrdiff_t>(head_); it != list_.end(); ++it) {
      if (it->get() == w) {
        list_.erase(it);
        compact();
        return;
      }
    }
  }
  // Wakes the oldest waiter that is not already woken. Returns false when none was waiting.
  bool wake_one() {
    while (head_ < list_.size()) {
      auto w = std::move(list_[head_++]);
      compact();
      if (!w->woken()) {
        w->mark_chosen();
        w->wake();
        return true;
      }
    }
    return false;
  }
  // A wake never runs the woken coroutine inside the call, so the list can be walked in place.
  void wake_all(Waiter::Resume how = Waiter::Resume::kAnyThread) {
    for (std::size_t i = head_; i < list_.size(); ++i) list_[i]->wake(how);
    list_.clear();
    head_ = 0;
  }
  bool empty() const { return head_ == list_.size(); }

 private:
  // Drops the slots before the read position once they are half the list, so a list that is
  // never drained stays bounded.
  void compact() {
    if (head_ == list_.size()) {
      list_.clear();
      head_ = 0;
    } else if (head_ >= 16 && head_ * 2 >= list_.size()) {
      list_.erase(list_.begin(), list_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
  }

  std::vector<std::shared_ptr<Waiter>> list_;
  std::size_t head_ = 0;  // entries before it were handed out by wake_one
};


// The counted sending side of a channel whose state has `mu`, `senders` and `waiters`:
// every copy counts as a sender, and the last one to go wakes every waiting receiver so it
// sees the channel closed.
template <class Chan>
class SenderHandle {
 protected:
  explicit SenderHandle(std::shared_ptr<Chan> c) : c_(std::move(c)) {}
  SenderHandle(const SenderHandle& o) : c_(o.c_) {
    if (!c_) return;
    std::lock_guard lock(c_->mu);
    ++c_->senders;
  }
  SenderHandle(SenderHandle&& o) noexcept : c_(std::move(o.c_)) {}
  SenderHandle& operator=(SenderHandle o) noexcept {
    std::swap(c_, o.c_);
    return *this;
  }
  ~SenderHandle() {
    if (!c_) return;
    {
      std::lock_guard lock(c_->mu);
      if (--c_->senders == 0) c_->waiters.wake_all();
    }
    c_.reset();
  }

  std::shared_ptr<Chan> c_;
};

}  // namespace detail

// Suspends the calling coroutine; cancellable.
boost::asio::awaitable<void> sleep_for(Clock::duration d);
boost::asio::awaitable<void> sleep_until(Clock::time_point t);
// Lets other tasks run before continuing (long loops without other suspension points).
boost::asio::awaitable<void> yield_now();

}  // namespace brindlecrest::core::async
