#include "proto/macro.hpp"

#include "proto/record_tables_macro.hpp"

namespace brindlecrest::proto {

std::optional<MacroActionType> macro_action_type_from_code(std::int32_t code) {
  if (code < 0 || code > 9) return std::nullopt;
  return static_cast<MacroActionType>(code);
}

std::string_view variant_name(MacroActionType t) { return core::json::Codec<MacroActionType>::name_of(t); }

}  // namespace brindlecrest::proto
