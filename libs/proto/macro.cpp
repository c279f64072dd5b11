#include "proto/macro.hpp"

namespace brindlecrest::proto {

std::optional<MacroActionType> macro_action_type_from_code(std::int32_t code) {
  if (code < 0 || code > 9) return std::nullopt;
  return static_cast<MacroActionType>(code);
}

std::string_view variant_name(MacroActionType t) {
  static constexpr std::string_view kNames[] = {"Navigate", "Click",    "DoubleClick", "Hover",
                                                "TypeText", "Keypress", "Scroll",      "Sleep",
                                                "WaitElement", "ExtractText"};
  return kNames[static_cast<std::size_t>(t)];
}

}  // namespace brindlecrest::proto
