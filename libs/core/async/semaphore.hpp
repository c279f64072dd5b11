#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>

#include "core/result.hpp"

namespace brindlecrest::core::async {

enum class AcquireError { kClosed, kNoPermits };

namespace detail {
struct SemaphoreState;
}

class Semaphore;

// Permits held until the guard is dropped (or forget() keeps them taken).
class SemaphorePermit {
 public:
  SemaphorePermit() = default;
  SemaphorePermit(SemaphorePermit&& o) noexcept;
  SemaphorePermit& operator=(SemaphorePermit&& o) noexcept;
  SemaphorePermit(const SemaphorePermit&) = delete;
  SemaphorePermit& operator=(const SemaphorePermit&) = delete;
  ~SemaphorePermit();
  std::size_t count() const { return count_; }
  void forget() { count_ = 0; }

 private:
  friend class Semaphore;
  SemaphorePermit(std::shared_ptr<detail::SemaphoreState> s, std::size_t n) : s_(std::move(s)), count_(n) {}
  std::shared_ptr<detail::SemaphoreState> s_;
  std::size_t count_ = 0;
};

// A counting semaphore that can be closed: close() fails every waiting and later acquire with
// kClosed; permits already out stay valid.
class Semaphore {
 public:
  explicit Semaphore(std::size_t permits);

  // Cancel-safe: a cancelled acquire holds nothing.
  boost::asio::awaitable<Result<SemaphorePermit, AcquireError>> acquire(std::size_t n = 1);
  Result<SemaphorePermit, AcquireError> try_acquire(std::size_t n = 1);
  void add_permits(std::size_t n);
  std::size_t available_permits() const;
  void close();
  bool is_closed() const;

 private:
  std::shared_ptr<detail::SemaphoreState> s_;
};

}  // namespace brindlecrest::core::async
