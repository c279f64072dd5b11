#pragma once

#include <boost/asio/awaitable.hpp>

#include <mutex>

#include "core/async/waiter.hpp"

namespace brindlecrest::core::async {

// Wakes waiting tasks. notify_one() wakes one waiter or, when none waits, leaves one permit for
// the next notified(); notify_waiters() wakes everyone waiting now and leaves nothing behind.
class Notify {
 public:
  void notify_one();
  void notify_waiters();
  // Cancel-safe: a waiter cancelled after being picked by notify_one hands the wake-up on.
  boost::asio::awaitable<void> notified();

 private:
  std::mutex mu_;
  bool permit_ = false;
  detail::WaitList waiters_;
};

}  // namespace brindlecrest::core::async
