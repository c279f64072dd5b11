#pragma once

// The keyboard vocabulary of typing: the US-layout key of each printable ASCII character and the
// parameter objects of "Input.dispatchKeyEvent". Nothing here sends anything or fails.

#include <optional>
#include <string_view>

#include "core/json/value.hpp"

namespace brindlecrest::browser::targeting {

struct KeyDescription {
  std::string_view code;  // the DOM code of the physical key, e.g. "KeyA", "Digit1", "Space"
  unsigned windows_virtual_key_code = 0;
  char32_t key = 0;  // the character itself
  bool shift = false;
  friend bool operator==(const KeyDescription&, const KeyDescription&) = default;
};

// The key for U+0020..U+007E; none for every other character (those are inserted as text).
std::optional<KeyDescription> key_for_char(char32_t c);

// The key-down (with "text" and "unmodifiedText") and key-up of a typed character.
core::json::Value key_down_params(const KeyDescription& key);
core::json::Value key_up_params(const KeyDescription& key);

// Press ("rawKeyDown") or release ("keyUp") of fixed keys. Modifier bits: 2 Control, 8 Shift.
core::json::Value shift_key_params(bool press);
core::json::Value control_key_params(bool press);
core::json::Value backspace_key_params(bool press);
// The A key under Control; the press carries the "selectAll" command.
core::json::Value select_all_key_params(bool press);

}  // namespace brindlecrest::browser::targeting
