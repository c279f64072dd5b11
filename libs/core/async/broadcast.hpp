#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/async/waiter.hpp"
#include "core/result.hpp"

namespace brindlecrest::core::async::broadcast {

// kLagged: the receiver fell more than the capacity behind; `missed` messages were lost and the
// next recv continues with the oldest one still held. Reported once per gap.
struct RecvError {
  enum class Kind { kLagged, kClosed, kEmpty };
  Kind kind;
  std::uint64_t missed = 0;
  bool lagged() const { return kind == Kind::kLagged; }
  bool closed() const { return kind == Kind::kClosed; }
  bool empty() const { return kind == Kind::kEmpty; }
  friend bool operator==(const RecvError&, const RecvError&) = default;
};
template <class T>
struct SendError {
  T value;  // no receiver exists
};

namespace detail {

template <class T>
struct Chan {
  explicit Chan(std::size_t cap) : capacity(cap ? cap : 1), ring(capacity) {}
  std::mutex mu;
  std::size_t capacity;
  std::vector<std::optional<T>> ring;  // message number n sits at n % capacity
  std::uint64_t tail = 0;              // number of messages ever sent
  std::size_t senders = 1;
  std::size_t receivers = 0;
  async::detail::WaitList waiters;

  std::uint64_t head() const { return tail > capacity ? tail - capacity : 0; }
};

}  // namespace detail

template <class T>
class Receiver;

// Every receiver sees every message sent after it subscribed; the channel holds the last
// `capacity` messages, so a receiver that falls further behind loses the oldest.
template <class T>
class Sender : public async::detail::SenderHandle<detail::Chan<T>> {
 public:
  // Never waits. Answers the number of receivers that will see the message, or the message
  // back when there is none.
  Result<std::size_t, SendError<T>> send(T value) {
    std::lock_guard lock(c_->mu);
    if (c_->receivers == 0) return Err(SendError<T>{std::move(value)});
    c_->ring[c_->tail % c_->capacity] = std::move(value);
    ++c_->tail;
    c_->waiters.wake_all();
    return c_->receivers;
  }

  Receiver<T> subscribe() const { return Receiver<T>(c_); }
  std::size_t receiver_count() const {
    std::lock_guard lock(c_->mu);
    return c_->receivers;
  }
  bool has_receivers() const { return receiver_count() > 0; }
  std::size_t capacity() const { return c_->capacity; }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel(std::size_t);
  using Handle = async::detail::SenderHandle<detail::Chan<T>>;
  explicit Sender(std::shared_ptr<detail::Chan<T>> c) : Handle(std::move(c)) {}
  using Handle::c_;
};

template <class T>
class Receiver {
 public:
  Receiver(const Receiver& o) : c_(o.c_) {
    std::lock_guard lock(c_->mu);
    ++c_->receivers;
    next_ = o.next_;
  }
  Receiver(Receiver&& o) noexcept : c_(std::move(o.c_)), next_(o.next_) {}
  Receiver& operator=(Receiver o) noexcept {
    std::swap(c_, o.c_);
    std::swap(next_, o.next_);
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

  // The next message; kLagged once after a gap; kClosed when every sender is gone and nothing
  // is left. Cancel-safe: a cancelled recv leaves the receiver's position unchanged.
  boost::asio::awaitable<Result<T, RecvError>> recv() {
    auto c = c_;
    for (;;) {
      auto w = std::make_shared<async::detail::Waiter>();
      {
        std::lock_guard lock(c->mu);
        auto r = try_recv_locked(*c);
        if (r || !r.error().empty()) co_return r;
        c->waiters.add(w);
      }
      Unsub unsub{c.get(), w.get()};
      (void)co_await async::detail::wait(w);
    }
  }

  // Never waits; kEmpty when nothing new has arrived.
  Result<T, RecvError> try_recv() {
    std::lock_guard lock(c_->mu);
    return try_recv_locked(*c_);
  }

  // A new receiver of the same channel, starting at the next message sent.
  Receiver resubscribe() const { return Receiver(c_); }

  // wait_any source: ready when recv would answer at once.
  bool subscribe(const std::shared_ptr<async::detail::Waiter>& w) {
    std::lock_guard lock(c_->mu);
    if (next_ < c_->tail || c_->senders == 0) return true;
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
  friend std::pair<Sender<U>, Receiver<U>> channel(std::size_t);
  explicit Receiver(std::shared_ptr<detail::Chan<T>> c) : c_(std::move(c)) {
    std::lock_guard lock(c_->mu);
    ++c_->receivers;
    next_ = c_->tail;
  }

  struct Unsub {
    detail::Chan<T>* c;
    async::detail::Waiter* w;
    ~Unsub() {
      std::lock_guard lock(c->mu);
      c->waiters.remove(w);
    }
  };

  Result<T, RecvError> try_recv_locked(detail::Chan<T>& c) {
    const auto head = c.head();
    if (next_ < head) {
      const auto missed = head - next_;
      next_ = head;
      return Err(RecvError{RecvError::Kind::kLagged, missed});
    }
    if (next_ < c.tail) {
      T v = *c.ring[next_ % c.capacity];
      ++next_;
      return v;
    }
    if (c.senders == 0) return Err(RecvError{RecvError::Kind::kClosed, 0});
    return Err(RecvError{RecvError::Kind::kEmpty, 0});
  }

  std::shared_ptr<detail::Chan<T>> c_;
  std::uint64_t next_ = 0;
};

// A channel that keeps the last `capacity` messages for its receivers.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
  auto c = std::make_shared<detail::Chan<T>>(capacity);
  Sender<T> tx(c);
  Receiver<T> rx(c);
  return {std::move(tx), std::move(rx)};
}

}  // namespace brindlecrest::core::async::broadcast
