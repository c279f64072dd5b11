#include "browser/sync/measures.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace brindlecrest::browser::sync {

void LatencyWindow::add(double ms) {
  if (!std::isfinite(ms) || ms < 0) return;
  if (samples_.size() < capacity_) {
    samples_.push_back(ms);
    return;
  }
  samples_[next_] = ms;
  next_ = (next_ + 1) % capacity_;
}

double LatencyWindow::percentile(double p) const {
  if (samples_.empty()) return std::numeric_limits<double>::quiet_NaN();
  std::vector<double> sorted = samples_;
  const auto n = sorted.size();
  auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(n)));
  rank = std::clamp<std::size_t>(rank, 1, n);
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(rank - 1), sorted.end());
  return sorted[rank - 1];
}

std::int64_t RateMeter::second_of(Clock::time_point at) const {
  return std::chrono::duration_cast<std::chrono::seconds>(at - start_).count();
}

void RateMeter::note(Clock::time_point at) {
  const auto s = std::max<std::int64_t>(second_of(at), 0);
  const auto slot = static_cast<std::size_t>(s) % kSeconds;
  if (seconds_[slot] != s) {
    seconds_[slot] = s;
    counts_[slot] = 0;
  }
  ++counts_[slot];
}

double RateMeter::per_second(Clock::time_point now) const {
  const auto current = second_of(now);
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < kSeconds; ++i) {
    if (seconds_[i] > current - static_cast<std::int64_t>(kSeconds) && seconds_[i] <= current) total += counts_[i];
  }
  // The buckets cover the seconds before the current one and the part of it gone by.
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  double span = elapsed;
  if (elapsed >= static_cast<double>(kSeconds)) span = static_cast<double>(kSeconds - 1) + (elapsed - std::floor(elapsed));
  return static_cast<double>(total) / std::max(span, 1.0);
}

}  // namespace brindlecrest::browser::sync
