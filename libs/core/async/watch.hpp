#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "core/async/waiter.hpp"
#include "core/result.hpp"

namespace brindlecrest::core::async::watch {

enum class RecvError { kClosed };  // every sender is gone

namespace detail {
template <class T>
struct Chan {
  explicit Chan(T v) : value(std::move(v)) {}
  std::mutex mu;
  T value;
  std::uint64_t version = 0;
  std::size_t senders = 1;
  std::size_t receivers = 0;
  async::detail::WaitList waiters;
};
}  // namespace detail

template <class T>
class Receiver;

// Holds one current value; receivers wait for it to change.
template <class T>
class Sender : public async::detail::SenderHandle<detail::Chan<T>> {
 public:
  // Replaces the value, even with no receiver, and wakes every receiver.
  void send(T value) {
    std::lock_guard lock(c_->mu);
    c_->value = std::move(value);
    ++c_->version;
    c_->waiters.wake_all();
  }
  // Changes the value in place; receivers are woken only when `f` answers true.
  bool send_if_modified(const std::function<bool(T&)>& f) {
    std::lock_guard lock(c_->mu);
    if (!f(c_->value)) return false;
    ++c_->version;
    c_->waiters.wake_all();
    return true;
  }
  T borrow() const {
    std::lock_guard lock(c_->mu);
    return c_->value;
  }
  Receiver<T> subscribe() const { return Receiver<T>(c_); }
  std::size_t receiver_count() const {
    std::lock_guard lock(c_->mu);
    return c_->receivers;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel(U);
  using Handle = async::detail::SenderHandle<detail::Chan<T>>;
  explicit Sender(std::shared_ptr<detail::Chan<T>> c) : Handle(std::move(c)) {}
  using Handle::c_;
};

template <class T>
class Receiver {
 public:
  Receiver(const Receiver& o) : c_(o.c_), seen_(o.seen_) {
    std::lock_guard lock(c_->mu);
    ++c_->receivers;
  }
  Receiver(Receiver&& o) noexcept : c_(std::move(o.c_)), seen_(o.seen_) {}
  Receiver& operator=(Receiver o) noexcept {
    std::swap(c_, o.c_);
    std::swap(seen_, o.seen_);
    return *this;
  }
  ~Receiver() {
    if (!c_) return;
    {
      std::lock_guard lock(c_->mu);
      --c_->receivers;
    }
    c_.reset();
  }

  T borrow() const {
    std::lock_guard lock(c_->mu);
    return c_->value;
  }
  // The current value, marked as seen.
  T borrow_and_update() {
    std::lock_guard lock(c_->mu);
    seen_ = c_->version;
    return c_->value;
  }
  bool has_changed() const {
    std::lock_guard lock(c_->mu);
    return c_->version != seen_;
  }

  // Completes when a value newer than the last one seen exists (marking it seen), or with
  // kClosed once every sender is gone. Cancel-safe.
  boost::asio::awaitable<Result<void, RecvError>> changed() {
    auto c = c_;
    for (;;) {
      auto w = std::make_shared<async::detail::Waiter>();
      {
        std::lock_guard lock(c->mu);
        if (c->version != seen_) {
          seen_ = c->version;
          co_return Ok;
        }
        if (c->senders == 0) co_return Err(RecvError::kClosed);
        c->waiters.add(w);
      }
      struct Unsub {
        detail::Chan<T>* c;
        async::detail::Waiter* w;
        ~Unsub() {
          std::lock_guard lock(c->mu);
          c->waiters.remove(w);
        }
      } unsub{c.get(), w.get()};
      (void)co_await async::detail::wait(w);
    }
  }

  bool subscribe(const std::shared_ptr<async::detail::Waiter>& w) {
    std::lock_guard lock(c_->mu);
    if (c_->version != seen_ || c_->senders == 0) return true;
    c_->waiters.add(w);
    return false;
  }
  void unsubscribe(const async::detail::Waiter* w) {
    std::lock_guard lock(c_->mu);
    c_->waiters.remove(w);
  }

 private:
  friend class Sender<T>;
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel(U);
  explicit Receiver(std::shared_ptr<detail::Chan<T>> c) : c_(std::move(c)) {
    std::lock_guard lock(c_->mu);
    ++c_->receivers;
    seen_ = c_->version;
  }
  std::shared_ptr<detail::Chan<T>> c_;
  std::uint64_t seen_ = 0;
};

// The initial value counts as seen by the first receiver.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(T initial) {
  auto c = std::make_shared<detail::Chan<T>>(std::move(initial));
  Sender<T> tx(c);
  Receiver<T> rx(c);
  return {std::move(tx), std::move(rx)};
}

}  // namespace brindlecrest::core::async::watch
