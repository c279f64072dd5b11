#include "core/time.hpp"

#include <fmt/format.h>

namespace brindlecrest::core {
namespace {

std::string scaled(long long ns, long long unit, int digits, const char* suffix) {
  const long long whole = ns / unit;
  const long long frac = ns % unit;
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

WallClock system_wall_clock() {
  return [] { return std::chrono::system_clock::now(); };
}

SteadyClock system_steady_clock() {
  return [] { return std::chrono::steady_clock::now(); };
}

}  // namespace brindlecrest::core
