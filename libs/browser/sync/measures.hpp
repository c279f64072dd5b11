#pragma once

// The small running measures of a session: command latencies and the capture rate.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "browser/sync/input_event.hpp"

namespace brindlecrest::browser::sync {

// The latest `capacity` latencies of the DevTools commands sent to one slave. Not thread-safe.
class LatencyWindow {
 public:
  explicit LatencyWindow(std::size_t capacity = 1024) : capacity_(capacity ? capacity : 1) {}
  void add(double ms);
  // Nearest-rank percentile (0 < p <= 100) of the window; not a number while it is empty.
  double percentile(double p) const;
  std::size_t size() const { return samples_.size(); }

 private:
  std::size_t capacity_;
  std::size_t next_ = 0;
  std::vector<double> samples_;
};

// Events per second over the last few whole seconds (fewer while the session is younger).
// Not thread-safe.
class RateMeter {
 public:
  static constexpr std::size_t kSeconds = 5;
  explicit RateMeter(Clock::time_point start) : start_(start) {}
  void note(Clock::time_point at);
  double per_second(Clock::time_point now) const;

 private:
  std::int64_t second_of(Clock::time_point at) const;
  Clock::time_point start_;
  std::array<std::uint64_t, kSeconds> counts_{};
  std::array<std::int64_t, kSeconds> seconds_{-1, -1, -1, -1, -1};
};

}  // namespace brindlecrest::browser::sync
