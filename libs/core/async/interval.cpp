/*
 * Keeps a periodic timer on a fixed grid of deadlines: tick() waits for the stored deadline, then
 * moves it past the current time.
 */
#include "core/async/interval.hpp"

#include <memory>

namespace brindlecrest::core::async {

Clock::time_point next_tick_after(Clock::time_point deadline, Clock::duration period, Clock::time_point now) {
  auto next = deadline + period;
  if (next > now || period <= Clock::duration::zero()) return next;
  // With deadline 100, period 10 and now 120, behind is 2 and the answer is 130, strictly later
  // than now; the test above keeps a zero period from dividing.
  const auto behind = (now - deadline) / period;  // whole periods already gone
  return deadline + period * (behind + 1);
}

Interval::Interval(Clock::duration period) : Interval(period, Clock::now()) {}

Interval::Interval(Clock::duration period, Clock::time_point first)
    : period_(period > Clock::duration::zero() ? period : Clock::duration(1)), next_(first) {}

boost::asio::awaitable<Clock::time_point> Interval::tick() {
  const auto deadline = next_;
  if (Clock::now() < deadline) co_await sleep_until(deadline);
  next_ = next_tick_after(deadline, period_, Clock::now());
  co_return deadline;
}

void Interval::reset() { next_ = Clock::now() + period_; }

}  // namespace brindlecrest::core::async
