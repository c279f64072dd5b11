#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/async/waiter.hpp"
#include "core/result.hpp"

namespace brindlecrest::core::async::mpsc {

enum class TrySendErrorKind { kFull, kClosed };
template <class T>
struct TrySendError {
  TrySendErrorKind kind;
  T value;  // handed back to the sender
};
template <class T>
struct SendError {
  T value;  // the receiver is gone
};
enum class TryRecvError { kEmpty, kDisconnected };

namespace detail {

template <class T>
struct Chan {
  explicit Chan(std::size_t cap) : capacity(cap ? cap : 1) {}
  std::mutex mu;
  std::deque<T> queue;
  std::size_t capacity;
  std::size_t senders = 1;
  bool receiver_alive = true;
  bool closed = false;  // receiver closed or dropped
  async::detail::WaitList recv_waiters;
  async::detail::WaitList send_waiters;
};

}  // namespace detail

template <class T>
class Receiver;

// Bounded multi-producer channel. Senders are copied freely; the receiver sees the end of the
// stream once every sender is gone and the queue is drained.
template <class T>
class Sender {
 public:
  Sender(const Sender& o) : c_(o.c_) {
    if (c_) {
      std::lock_guard lock(c_->mu);
      ++c_->senders;
    }
  }
  Sender(Sender&& o) noexcept : c_(std::move(o.c_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(c_, o.c_);
    return *this;
  }
  ~Sender() { release(); }

  // Waits for room. Cancel-safe: when cancelled, nothing was queued.
  boost::asio::awaitable<Result<void, SendError<T>>> send(T value) {
    auto c = c_;
    for (;;) {
      auto w = std::make_shared<async::detail::Waiter>();
      {
        std::lock_guard lock(c->mu);
        if (c->closed) co_return Err(SendError<T>{std::move(value)});
        if (c->queue.size() < c->capacity) {
          c->queue.push_back(std::move(value));
          c->recv_waiters.wake_all();
          co_return Ok;
        }
        c->send_waiters.add(w);
      }
      Unsub unsub{c.get(), w};
      (void)co_await async::detail::wait(w);
    }
  }

  Result<void, TrySendError<T>> try_send(T value) {
    std::lock_guard lock(c_->mu);
    if (c_->closed) return Err(TrySendError<T>{TrySendErrorKind::kClosed, std::move(value)});
    if (c_->queue.size() >= c_->capacity) return Err(TrySendError<T>{TrySendErrorKind::kFull, std::move(value)});
    c_->queue.push_back(std::move(value));
    c_->recv_waiters.wake_all();
    return Ok;
  }

  bool is_closed() const {
    std::lock_guard lock(c_->mu);
    return c_->closed;
  }
  std::size_t capacity() const { return c_->capacity; }

 private:
  friend class Receiver<T>;
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel(std::size_t);
  explicit Sender(std::shared_ptr<detail::Chan<T>> c) : c_(std::move(c)) {}

  struct Unsub {
    detail::Chan<T>* c;
    std::shared_ptr<async::detail::Waiter> w;
    ~Unsub() {
      std::lock_guard lock(c->mu);
      c->send_waiters.remove(w.get());
    }
  };

  void release() {
    if (!c_) return;
    {
      std::lock_guard lock(c_->mu);
      if (--c_->senders == 0) c_->recv_waiters.wake_all();
    }
    c_.reset();
  }

  std::shared_ptr<detail::Chan<T>> c_;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    close();
    c_ = std::move(o.c_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // The next message, or nothing once every sender is gone (or close() was called) and the
  // queue is empty. Cancel-safe: a cancelled recv takes nothing from the queue.
  boost::asio::awaitable<std::optional<T>> recv() { return recv_impl(std::nullopt); }
  // As recv(); the outer nothing means the deadline passed with the queue still empty.
  boost::asio::awaitable<std::optional<std::optional<T>>> recv_until(Clock::time_point deadline) {
    auto c = c_;
    for (;;) {
      auto w = std::make_shared<async::detail::Waiter>();
      {
        std::lock_guard lock(c->mu);
        if (auto v = pop_locked(*c)) co_return std::optional<std::optional<T>>(std::move(v));
        if (c->senders == 0 || c->closed) co_return std::optional<std::optional<T>>(std::optional<T>());
        c->recv_waiters.add(w);
      }
      Unsub unsub{c.get(), w.get()};
      if ((co_await async::detail::wait(w, deadline)) == async::detail::Waiter::Outcome::kTimedOut) {
        std::lock_guard lock(c->mu);
        if (auto v = pop_locked(*c)) co_return std::optional<std::optional<T>>(std::move(v));
        co_return std::nullopt;
      }
    }
  }

  Result<T, TryRecvError> try_recv() {
    std::lock_guard lock(c_->mu);
    if (auto v = pop_locked(*c_)) return std::move(*v);
    if (c_->senders == 0 || c_->closed) return Err(TryRecvError::kDisconnected);
    return Err(TryRecvError::kEmpty);
  }

  // Refuses further sends; messages already queued can still be received.
  void close() {
    if (!c_) return;
    std::lock_guard lock(c_->mu);
    c_->closed = true;
    c_->send_waiters.wake_all();
  }

  std::size_t size() const {
    std::lock_guard lock(c_->mu);
    return c_->queue.size();
  }

  // wait_any source: ready when a message is queued or the stream has ended.
  bool subscribe(const std::shared_ptr<async::detail::Waiter>& w) {
    std::lock_guard lock(c_->mu);
    if (!c_->queue.empty() || c_->senders == 0 || c_->closed) return true;
    c_->recv_waiters.add(w);
    return false;
  }
  void unsubscribe(const async::detail::Waiter* w) {
    std::lock_guard lock(c_->mu);
    c_->recv_waiters.remove(w);
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel(std::size_t);
  explicit Receiver(std::shared_ptr<detail::Chan<T>> c) : c_(std::move(c)) {}

  struct Unsub {
    detail::Chan<T>* c;
    async::detail::Waiter* w;
    ~Unsub() {
      std::lock_guard lock(c->mu);
      c->recv_waiters.remove(w);
    }
  };

  static std::optional<T> pop_locked(detail::Chan<T>& c) {
    if (c.queue.empty()) return std::nullopt;
    std::optional<T> v(std::move(c.queue.front()));
    c.queue.pop_front();
    // Blocked senders are let in once half the queue is free, not one per message: far fewer
    // wake-ups when several producers keep the queue full.
    if (!c.send_waiters.empty() && c.queue.size() <= c.capacity / 2) c.send_waiters.wake_all();
    return v;
  }

  boost::asio::awaitable<std::optional<T>> recv_impl(std::optional<Clock::time_point>) {
    auto c = c_;
    for (;;) {
      auto w = std::make_shared<async::detail::Waiter>();
      {
        std::lock_guard lock(c->mu);
        if (auto v = pop_locked(*c)) co_return v;
        if (c->senders == 0 || c->closed) co_return std::nullopt;
        c->recv_waiters.add(w);
      }
      Unsub unsub{c.get(), w.get()};
      (void)co_await async::detail::wait(w);
    }
  }

  std::shared_ptr<detail::Chan<T>> c_;
};

// A channel holding at most `capacity` messages (at least 1).
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
  auto c = std::make_shared<detail::Chan<T>>(capacity);
  return {Sender<T>(c), Receiver<T>(c)};
}

}  // namespace brindlecrest::core::async::mpsc
