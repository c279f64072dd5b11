#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proto/selector.hpp"

namespace brindlecrest::proto {

class TypeCollection;
struct TypeDescription;

// Kinds of recorded action; the code of a variant is its position.
enum class MacroActionType : std::uint8_t {
  Navigate,
  Click,
  DoubleClick,
  Hover,
  TypeText,
  Keypress,
  Scroll,
  Sleep,
  WaitElement,
  ExtractText,
};

// Codes 0..9 give their variant; any other value, negative ones included, gives none.
std::optional<MacroActionType> macro_action_type_from_code(std::int32_t code);
inline std::int32_t code_of(MacroActionType t) { return static_cast<std::int32_t>(t); }
std::string_view variant_name(MacroActionType t);

// One recorded action in the older flat form; `action_type` says which fields carry data.
// Every field has a default, and nothing here refuses a value.
struct MacroAction {
  // Registers this type and the types it refers to; returns its description.
  static const TypeDescription& type_description(TypeCollection& types);

  std::string id;
  std::int32_t action_type = 0;
  std::string description;
  std::optional<TriSelector> target_element;
  std::string navigate_url;
  std::string text_value;
  bool is_masked = false;
  std::string variable_name;
  std::uint32_t typing_delay_ms = 0;
  std::string key_name;
  std::int32_t scroll_delta_x = 0;
  std::int32_t scroll_delta_y = 0;
  std::uint32_t sleep_min_ms = 0;
  std::uint32_t sleep_max_ms = 0;
  std::uint32_t timeout_ms = 0;  // 0 stands for 5000
  bool is_optional = false;
  std::uint32_t order = 0;  // 1-based; 0 when not set
  bool is_disabled = false;
  friend bool operator==(const MacroAction&, const MacroAction&) = default;
};

struct MacroSequence {
  // Registers this type and the types it refers to; returns its description.
  static const TypeDescription& type_description(TypeCollection& types);

  std::string id;
  std::string name;
  std::string profile_id;
  std::vector<MacroAction> actions;
  std::int64_t created_at = 0;  // seconds since the Unix epoch
  std::int64_t updated_at = 0;
  friend bool operator==(const MacroSequence&, const MacroSequence&) = default;
};

}  // namespace brindlecrest::proto
