/*
 * Shares one value between coroutines, with many readers or a single writer at a time. read() and
 * write() test the counters under a mutex and, when refused, queue a waiter and suspend. A guard's
 * destructor undoes its counter and wakes the queue, and each woken coroutine tests again. A wake
 * is therefore a hint to retry and never hands over the lock.
 */
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/async/waiter.hpp"

namespace brindlecrest::core::async {

namespace detail {
// The mutex covers the counters and the waiter list, not the value: readers and writer decide who
// may touch that. It is held for short steps only, never across a suspension.
template <class T>
struct RwState {
  template <class... A>
  explicit RwState(A&&... a) : value(std::forward<A>(a)...) {}
  std::mutex mu;
  T value;
  std::size_t readers = 0;
  bool writer = false;
  std::size_t writers_waiting = 0;  // new readers queue behind a waiting writer
  WaitList waiters;
};
}  // namespace detail

// An async reader-writer lock around a value. Guards may be held across suspension points;
// a waiting writer holds back new readers so writers are not starved.
template <class T>
class RwLock {
 public:
  class ReadGuard {
   public:
    // Moving empties the source, so its destructor returns early and the reader is counted out
    // once.
    ReadGuard(ReadGuard&& o) noexcept : s_(std::move(o.s_)) {}
    ReadGuard(const ReadGuard&) = delete;
    ~ReadGuard() {
      if (!s_) return;
      std::lock_guard lock(s_->mu);
      // With three readers the first two releases wake nobody, as a writer needs the count at 0.
      if (--s_->readers == 0) s_->waiters.wake_all();
    }
    const T& operator*() const { return s_->value; }
    const T* operator->() const { return &s_->value; }

   private:
    friend class RwLock;
    explicit ReadGuard(std::shared_ptr<detail::RwState<T>> s) : s_(std::move(s)) {}
    std::shared_ptr<detail::RwState<T>> s_;
  };

  class WriteGuard {
   public:
    WriteGuard(WriteGuard&& o) noexcept : s_(std::move(o.s_)) {}
    WriteGuard(const WriteGuard&) = delete;
    ~WriteGuard() {
      if (!s_) return;
      std::lock_guard lock(s_->mu);
      s_->writer = false;
      s_->waiters.wake_all();
    }
    T& operator*() const { return s_->value; }
    T* operator->() const { return &s_->value; }

   private:
    friend class RwLock;
    explicit WriteGuard(std::shared_ptr<detail::RwState<T>> s) : s_(std::move(s)) {}
    std::shared_ptr<detail::RwState<T>> s_;
  };

  template <class... A>
  explicit RwLock(A&&... a) : s_(std::make_shared<detail::RwState<T>>(std::forward<A>(a)...)) {}

  // Both are cancel-safe: a cancelled wait holds no lock.
  boost::asio::awaitable<ReadGuard> read() {
    // The coroutine's own share keeps the state alive if the RwLock is destroyed during the wait.
    auto s = s_;
    for (;;) {
      auto w = std::make_shared<detail::Waiter>();
      {
        std::lock_guard lock(s->mu);
        if (!s->writer && s->writers_waiting == 0) {
          ++s->readers;
          co_return ReadGuard(s);
        }
        // Queued under the same hold of the mutex as the failed test, so no release can slip in
        // between and go unnoticed.
        s->waiters.add(w);
      }
      Unsub unsub{s.get(), w.get(), false};
      (void)co_await detail::wait(w);
    }
  }

  boost::asio::awaitable<WriteGuard> write() {
    auto s = s_;
    {
      std::lock_guard lock(s->mu);
      ++s->writers_waiting;
    }
    struct Waiting {
      detail::RwState<T>* s;
      ~Waiting() {
        std::lock_guard lock(s->mu);
        // Also runs when the wait is cancelled. Say reader A holds the lock, a writer waits and
        // reader B queues behind it: cancelling the writer takes the count from 1 to 0, and B must
        // be woken here to join A.
        if (--s->writers_waiting == 0) s->waiters.wake_all();
      }
    } waiting{s.get()};
    for (;;) {
      auto w = std::make_shared<detail::Waiter>();
      {
        std::lock_guard lock(s->mu);
        if (!s->writer && s->readers == 0) {
          s->writer = true;
          co_return WriteGuard(s);
        }
        s->waiters.add(w);
      }
      Unsub unsub{s.get(), w.get(), false};
      (void)co_await detail::wait(w);
    }
  }

  std::optional<ReadGuard> try_read() {
    std::lock_guard lock(s_->mu);
    if (s_->writer || s_->writers_waiting) return std::nullopt;
    ++s_->readers;
    return ReadGuard(s_);
  }

  std::optional<WriteGuard> try_write() {
    std::lock_guard lock(s_->mu);
    // Waiting writers are not consulted, so this can overtake one that was woken but has not yet
    // retried.
    if (s_->writer || s_->readers) return std::nullopt;
    s_->writer = true;
    return WriteGuard(s_);
  }

 private:
  struct Unsub {
    detail::RwState<T>* s;
    detail::Waiter* w;
    bool unused;
    ~Unsub() {
      std::lock_guard lock(s->mu);
      s->waiters.remove(w);
    }
  };
  std::shared_ptr<detail::RwState<T>> s_;
};

}  // namespace brindlecrest::core::async
