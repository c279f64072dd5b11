#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

namespace brindlecrest::core::log {

// Lets the first `burst` messages of each `period` through and counts the others, so that a
// flood of one message (refused connections, a failing accept) cannot fill the log. The message
// that passes next carries the number held back before it.
class RateLimit {
 public:
  using Clock = std::chrono::steady_clock;
  RateLimit(std::uint32_t burst, Clock::duration period) : burst_(burst), period_(period) {}

  // Whether to log now; `held_back` gets how many were not logged since the last one that was.
  bool allow(std::uint64_t& held_back, Clock::time_point now = Clock::now());

 private:
  const std::uint32_t burst_;
  const Clock::duration period_;
  std::mutex mu_;
  Clock::time_point window_{};
  std::uint32_t in_window_ = 0;
  std::uint64_t held_back_ = 0;
};

}  // namespace brindlecrest::core::log
