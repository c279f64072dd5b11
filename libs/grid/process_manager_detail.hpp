#pragma once

// Shared by the process manager's source files only.
//
// Blocking jobs are spawned in a statement of their own and then awaited: g++ 12 destroys the
// temporaries of a co_await expression (a capturing lambda, say) twice.

#include <string_view>

namespace brindlecrest::grid::detail {

inline constexpr std::string_view kTarget = "brindlecrest_grid::process_manager";

inline constexpr std::string_view kRecoveryNote = "Recovered session not closed through Brindlecrest";
inline constexpr std::string_view kAutoSaveNote = "Auto-saved snapshot after browser exit";

}  // namespace brindlecrest::grid::detail
