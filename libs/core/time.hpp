#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace brindlecrest::core {

// A duration as a decimal number directly followed by its unit, "s", "ms", "µs" or "ns", in the
// largest unit it reaches: 30s, 1.5s, 250ms, 20µs, 7ns. The fraction is exact, without trailing
// zeros.
std::string short_duration(std::chrono::nanoseconds d);

// Where code reads the time; tests inject their own.
using WallClock = std::function<std::chrono::system_clock::time_point()>;
using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

WallClock system_wall_clock();

// A UTC time as RFC 3339 text ending in "+00:00": whole seconds, then, only when the sub-second
// part is not zero, "." and 3, 6 or 9 digits (the fewest of those that hold it exactly).
std::string rfc3339_utc(std::chrono::system_clock::time_point t);
SteadyClock system_steady_clock();

}  // namespace brindlecrest::core
