/*
 * Formats durations and UTC times with integer arithmetic alone, so no digit is lost to rounding,
 * and supplies the real clocks as callable objects that can be swapped for others.
 */
#include "core/time.hpp"

#include <fmt/format.h>

namespace brindlecrest::core {
namespace {

// `unit` must be 10 to the power `digits`, so that padding puts the fraction in its right place:
// 1001000 ns in ms is 1 and 1000, padded to "1.001000" and cut to "1.001".
std::string scaled(long long ns, long long unit, int digits, const char* suffix) {
  const long long whole = ns / unit;
  const long long frac = ns % unit;
  // Returning early also means the trimming below always meets a digit other than zero before it
  // could reach the point.
  if (frac == 0) return fmt::format("{}{}", whole, suffix);
  std::string text = fmt::format("{}.{:0{}}", whole, frac, digits);
  while (text.back() == '0') text.pop_back();
  return text + suffix;
}

}  // namespace

std::string short_duration(std::chrono::nanoseconds d) {
  const long long ns = d.count();
  if (ns >= 1'000'000'000) return scaled(ns, 1'000'000'000, 9, "s");
  if (ns >= 1'000'000) return scaled(ns, 1'000'000, 6, "ms");
  if (ns >= 1'000) return scaled(ns, 1'000, 3, "\xC2\xB5s");
  return fmt::format("{}ns", ns);
}

std::string rfc3339_utc(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(t.time_since_epoch());
  // Rounds down, not toward zero, so the rest of the day is never negative: one second before the
  // epoch is day -1 plus 86399 seconds, 23:59:59.
  const auto day = floor<days>(ns);
  const year_month_day date{sys_days(day)};
  auto rest = ns - day;
  const auto secs = duration_cast<seconds>(rest);
  const long long frac = (rest - secs).count();
  const long long s = secs.count();
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", int(date.year()), unsigned(date.month()),
                                unsigned(date.day()), s / 3600, s / 60 % 60, s % 60);
  // Tries the coarsest step first, which yields the fewest digits.
  if (frac % 1'000'000 == 0) {
    if (frac != 0) out += fmt::format(".{:03}", frac / 1'000'000);
  } else if (frac % 1'000 == 0) {
    out += fmt::format(".{:06}", frac / 1'000);
  } else {
    out += fmt::format(".{:09}", frac);
  }
  return out + "+00:00";
}

WallClock system_wall_clock() {
  return [] { return std::chrono::system_clock::now(); };
}

SteadyClock system_steady_clock() {
  return [] { return std::chrono::steady_clock::now(); };
}

}  // namespace brindlecrest::core
