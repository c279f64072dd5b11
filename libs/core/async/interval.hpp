#pragma once

#include <boost/asio/awaitable.hpp>

#include "core/async/waiter.hpp"

namespace brindlecrest::core::async {

// The deadline after `deadline` for a timer of `period` that skips ticks missed by `now`: the
// first deadline + k*period later than now (or deadline + period when that is already later).
Clock::time_point next_tick_after(Clock::time_point deadline, Clock::duration period, Clock::time_point now);

// A periodic timer: the first tick() completes at once, later ones every `period`; ticks missed
// while the caller was busy are skipped rather than fired in a burst.
class Interval {
 public:
  explicit Interval(Clock::duration period);
  Interval(Clock::duration period, Clock::time_point first);

  // Answers the deadline that fired. Cancellable.
  boost::asio::awaitable<Clock::time_point> tick();
  // The next tick comes one period from now.
  void reset();
  Clock::duration period() const { return period_; }

 private:
  Clock::duration period_;
  Clock::time_point next_;
};

}  // namespace brindlecrest::core::async
