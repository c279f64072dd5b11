/*
 * Counts permits in a shared state that the semaphore, its permits and suspended acquires each
 * co-own. An acquire either subtracts its whole count under the mutex or queues a waiter and tries
 * again after a wake. Returned or added permits and close() wake the entire queue.
 */
#include "core/async/semaphore.hpp"

#include <mutex>

#include "core/async/waiter.hpp"

namespace brindlecrest::core::async {
namespace detail {

struct SemaphoreState {
  std::mutex mu;
  std::size_t permits = 0;
  bool closed = false;
  WaitList waiters;

  void release(std::size_t n) {
    std::lock_guard lock(mu);
    permits += n;
    // Everyone re-checks: waiters may want different counts.
    waiters.wake_all();
  }
};

}  // namespace detail

// The source's count drops to 0 so that the permits are given back once, by the new holder.
SemaphorePermit::SemaphorePermit(SemaphorePermit&& o) noexcept : s_(std::move(o.s_)), count_(o.count_) { o.count_ = 0; }

SemaphorePermit& SemaphorePermit::operator=(SemaphorePermit&& o) noexcept {
  if (this != &o) {
    // Permits already held go back first; overwriting the members would lose them.
    if (s_ && count_) s_->release(count_);
    s_ = std::move(o.s_);
    count_ = o.count_;
    o.count_ = 0;
  }
  return *this;
}

SemaphorePermit::~SemaphorePermit() {
  if (s_ && count_) s_->release(count_);
}

Semaphore::Semaphore(std::size_t permits) : s_(std::make_shared<detail::SemaphoreState>()) { s_->permits = permits; }

Result<SemaphorePermit, AcquireError> Semaphore::try_acquire(std::size_t n) {
  std::lock_guard lock(s_->mu);
  if (s_->closed) return Err(AcquireError::kClosed);
  if (s_->permits < n) return Err(AcquireError::kNoPermits);
  s_->permits -= n;
  return SemaphorePermit(s_, n);
}

boost::asio::awaitable<Result<SemaphorePermit, AcquireError>> Semaphore::acquire(std::size_t n) {
  auto s = s_;
  for (;;) {
    auto w = std::make_shared<detail::Waiter>();
    {
      std::lock_guard lock(s->mu);
      if (s->closed) co_return Err(AcquireError::kClosed);
      // All or nothing, with no queue order: with 2 permits free, a waiter wanting 3 takes none
      // and a later request for 1 succeeds.
      if (s->permits >= n) {
        s->permits -= n;
        co_return SemaphorePermit(s, n);
      }
      s->waiters.add(w);
    }
    // Takes the waiter off the list after a wake and on cancellation alike, before the pointer to
    // it goes stale.
    struct Unsub {
      detail::SemaphoreState* s;
      detail::Waiter* w;
      ~Unsub() {
        std::lock_guard lock(s->mu);
        s->waiters.remove(w);
      }
    } unsub{s.get(), w.get()};
    (void)co_await detail::wait(w);
  }
}

void Semaphore::add_permits(std::size_t n) { s_->release(n); }

std::size_t Semaphore::available_permits() const {
  std::lock_guard lock(s_->mu);
  return s_->permits;
}

void Semaphore::close() {
  std::lock_guard lock(s_->mu);
  s_->closed = true;
  s_->waiters.wake_all();
}

bool Semaphore::is_closed() const {
  std::lock_guard lock(s_->mu);
  return s_->closed;
}

}  // namespace brindlecrest::core::async
