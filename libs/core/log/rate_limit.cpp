/*
 * Counts messages in a window opened by the first message after the last one expired; one mutex
 * keeps window and counts consistent across threads.
 */
#include "core/log/rate_limit.hpp"

namespace brindlecrest::core::log {

bool RateLimit::allow(std::uint64_t& held_back, Clock::time_point now) {
  std::lock_guard lock(mu_);
  if (in_window_ == 0 || now - window_ >= period_) {
    window_ = now;
    in_window_ = 0;
  }
  if (in_window_ >= burst_) {
    ++held_back_;
    held_back = 0;
    return false;
  }
  ++in_window_;
  held_back = held_back_;
  held_back_ = 0;
  return true;
}

}  // namespace brindlecrest::core::log
