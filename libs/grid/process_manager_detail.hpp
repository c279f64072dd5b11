#pragma once

// Shared by the process manager's source files only.
//
// Blocking jobs are spawned in a statement of their own and then awaited (g++ 12, core/async/runtime.hpp).

#include <chrono>
#include <cstdint>
#include <string_view>

namespace brindlecrest::grid::detail {

inline constexpr std::string_view kTarget = "brindlecrest_grid::process_manager";

inline constexpr std::string_view kRecoveryNote = "Recovered session not closed through Brindlecrest";
inline constexpr std::string_view kAutoSaveNote = "Auto-saved snapshot after browser exit";

// Milliseconds since `stage`, which moves on to now: the stage timings of a start or a stop.
inline std::uint64_t ms_since(std::chrono::steady_clock::time_point& stage) {
  const auto now = std::chrono::steady_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - stage).count();
  stage = now;
  return static_cast<std::uint64_t>(ms);
}

}  // namespace brindlecrest::grid::detail
