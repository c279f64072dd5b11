#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace brindlecrest::core::async {

using Clock = std::chrono::steady_clock;

namespace detail {

// One suspended coroutine waiting for "something changed". Sources (channels, notify, tokens)
// keep shared pointers to waiters and wake them; the woken coroutine re-checks its source itself,
// so a wake never carries a value and a cancelled wait never loses one.
class Waiter {
 public:
  enum class Outcome { kWoken, kTimedOut };

  Waiter();
  ~Waiter();
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  // Idempotent; safe from any thread.
  void wake();
  bool woken() const;
  // Set by WaitList::wake_one so a cancelled waiter can hand its wake-up on.
  void mark_chosen() { chosen_ = true; }
  bool chosen() const { return chosen_; }

 private:
  friend boost::asio::awaitable<Outcome> wait(std::shared_ptr<Waiter>, std::optional<Clock::time_point>);
  struct Impl;
  mutable std::mutex mu_;
  bool woken_ = false;
  bool chosen_ = false;
  std::unique_ptr<Impl> impl_;
};

// Suspends until the waiter is woken or the deadline passes. Cancellation of the calling
// coroutine (task abort, a losing branch) throws boost::system::system_error(operation_aborted).
boost::asio::awaitable<Waiter::Outcome> wait(std::shared_ptr<Waiter> w,
                                             std::optional<Clock::time_point> deadline = std::nullopt);

// FIFO list of waiters, guarded by the owner's mutex.
class WaitList {
 public:
  void add(const std::shared_ptr<Waiter>& w) { list_.push_back(w); }
  void remove(const Waiter* w) {
    for (auto it = list_.begin(); it != list_.end(); ++it) {
      if (it->get() == w) {
        list_.erase(it);
        return;
      }
    }
  }
  // Wakes the oldest waiter that is not already woken. Returns false when none was waiting.
  bool wake_one() {
    while (!list_.empty()) {
      auto w = std::move(list_.front());
      list_.pop_front();
      if (!w->woken()) {
        w->mark_chosen();
        w->wake();
        return true;
      }
    }
    return false;
  }
  void wake_all() {
    auto all = std::move(list_);
    list_.clear();
    for (auto& w : all) w->wake();
  }
  bool empty() const { return list_.empty(); }

 private:
  std::deque<std::shared_ptr<Waiter>> list_;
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
