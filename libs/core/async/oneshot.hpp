/*
 * Passes a single value from one sender to one receiver through shared state guarded by a mutex.
 * send() stores the value and wakes the receiver; recv() takes it out, or reports closure when the
 * sender is gone and nothing is stored. Dropping either end clears its alive flag and wakes the
 * tasks waiting for that change. A waiting task checks the state and registers its waiter under
 * one lock, suspends, then checks again.
 */
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/async/waiter.hpp"
#include "core/result.hpp"

namespace brindlecrest::core::async::oneshot {

enum class RecvError { kClosed, kEmpty };  // kClosed: the sender went away without sending

namespace detail {
template <class T>
struct Chan {
  std::mutex mu;
  std::optional<T> value;
  // Cleared by a successful send() as well as by dropping the sender, so false means closed only
  // while value is empty; readers test value first.
  bool sender_alive = true;
  bool receiver_alive = true;
  async::detail::WaitList recv_waiters;
  async::detail::WaitList closed_waiters;
};
}  // namespace detail

template <class T>
class Receiver;

// Sends one value to one receiver.
template <class T>
class Sender {
 public:
  Sender(Sender&& o) noexcept : c_(std::move(o.c_)) {}
  Sender& operator=(Sender&& o) noexcept {
    drop();
    c_ = std::move(o.c_);
    return *this;
  }
  ~Sender() { drop(); }

  // Consumes the sender. The value comes back when the receiver is gone.
  Result<void, T> send(T value) && {
    // Taking c_ out leaves this sender empty, so its destructor has nothing to drop; the local
    // pointer outlives the lock declared after it.
    auto c = std::move(c_);
    std::lock_guard lock(c->mu);
    c->sender_alive = false;
    if (!c->receiver_alive) return Err(std::move(value));
    c->value.emplace(std::move(value));
    // The sender hands over its last word and is done: the receiver runs next on this thread.
    c->recv_waiters.wake_all(async::detail::Waiter::Resume::kAfterThisStep);
    return Result<void, T>();
  }
  bool is_closed() const {
    std::lock_guard lock(c_->mu);
    return !c_->receiver_alive;
  }
  // Completes once the receiver is dropped.
  boost::asio::awaitable<void> closed() {
    // This copy keeps the channel, and the raw pointer in unsub, valid while suspended, even if
    // the Sender is destroyed meanwhile.
    auto c = c_;
    for (;;) {
      auto w = std::make_shared<async::detail::Waiter>();
      {
        std::lock_guard lock(c->mu);
        if (!c->receiver_alive) co_return;
        c->closed_waiters.add(w);
      }
      struct Unsub {
        detail::Chan<T>* c;
        async::detail::Waiter* w;
        ~Unsub() {
          std::lock_guard lock(c->mu);
          c->closed_waiters.remove(w);
        }
      } unsub{c.get(), w.get()};
      (void)co_await async::detail::wait(w);
    }
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel();
  explicit Sender(std::shared_ptr<detail::Chan<T>> c) : c_(std::move(c)) {}
  void drop() {
    if (!c_) return;
    {
      // The lock ends before c_.reset(), which may free the channel together with its mutex.
      std::lock_guard lock(c_->mu);
      c_->sender_alive = false;
      c_->recv_waiters.wake_all();
    }
    c_.reset();
  }
  std::shared_ptr<detail::Chan<T>> c_;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&& o) noexcept : c_(std::move(o.c_)) {}
  Receiver& operator=(Receiver&& o) noexcept {
    drop();
    c_ = std::move(o.c_);
    return *this;
  }
  ~Receiver() { drop(); }

  // The value, or kClosed when the sender was dropped unsent. Cancel-safe.
  boost::asio::awaitable<Result<T, RecvError>> recv() {
    auto c = c_;
    for (;;) {
      auto w = std::make_shared<async::detail::Waiter>();
      {
        std::lock_guard lock(c->mu);
        if (c->value) {
          T v = std::move(*c->value);
          c->value.reset();
          c->sender_alive = false;
          co_return v;
        }
        if (!c->sender_alive) co_return Err(RecvError::kClosed);
        c->recv_waiters.add(w);
      }
      struct Unsub {
        detail::Chan<T>* c;
        async::detail::Waiter* w;
        ~Unsub() {
          std::lock_guard lock(c->mu);
          c->recv_waiters.remove(w);
        }
      } unsub{c.get(), w.get()};
      (void)co_await async::detail::wait(w);
    }
  }

  Result<T, RecvError> try_recv() {
    std::lock_guard lock(c_->mu);
    if (c_->value) {
      T v = std::move(*c_->value);
      c_->value.reset();
      return v;
    }
    // Once the value has been taken, further calls give kClosed, because send() already cleared
    // sender_alive.
    return Err(c_->sender_alive ? RecvError::kEmpty : RecvError::kClosed);
  }

  // True means a receive would finish now, and w is not registered; after false, w is on the list
  // and unsubscribe() takes it off.
  bool subscribe(const std::shared_ptr<async::detail::Waiter>& w) {
    std::lock_guard lock(c_->mu);
    if (c_->value || !c_->sender_alive) return true;
    c_->recv_waiters.add(w);
    return false;
  }
  void unsubscribe(const async::detail::Waiter* w) {
    std::lock_guard lock(c_->mu);
    c_->recv_waiters.remove(w);
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel();
  explicit Receiver(std::shared_ptr<detail::Chan<T>> c) : c_(std::move(c)) {}
  void drop() {
    if (!c_) return;
    {
      std::lock_guard lock(c_->mu);
      // Sharing the mutex with send() settles a race: send() either sees false and returns the
      // value, or stores it first, and an unreceived value then dies with the channel.
      c_->receiver_alive = false;
      c_->closed_waiters.wake_all();
    }
    c_.reset();
  }
  std::shared_ptr<detail::Chan<T>> c_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto c = std::make_shared<detail::Chan<T>>();
  return {Sender<T>(c), Receiver<T>(c)};
}

}  // namespace brindlecrest::core::async::oneshot
