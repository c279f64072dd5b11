#include "browser/targeting/keys.hpp"

#include <array>
#include <string>

#include "core/utf8.hpp"

namespace brindlecrest::browser::targeting {

namespace {

using core::json::Value;

struct Punctuation {
  std::string_view code;
  char plain;
  char shifted;
  unsigned vk;
};

constexpr std::array<Punctuation, 11> kPunctuation = {{
    {"Backquote", '`', '~', 192},
    {"Minus", '-', '_', 189},
    {"Equal", '=', '+', 187},
    {"BracketLeft", '[', '{', 219},
    {"BracketRight", ']', '}', 221},
    {"Backslash", '\\', '|', 220},
    {"Semicolon", ';', ':', 186},
    {"Quote", '\'', '"', 222},
    {"Comma", ',', '<', 188},
    {"Period", '.', '>', 190},
    {"Slash", '/', '?', 191},
}};

constexpr std::array<std::string_view, 26> kLetterCodes = {
    "KeyA", "KeyB", "KeyC", "KeyD", "KeyE", "KeyF", "KeyG", "KeyH", "KeyI", "KeyJ", "KeyK", "KeyL", "KeyM",
    "KeyN", "KeyO", "KeyP", "KeyQ", "KeyR", "KeyS", "KeyT", "KeyU", "KeyV", "KeyW", "KeyX", "KeyY", "KeyZ"};
constexpr std::array<std::string_view, 10> kDigitCodes = {"Digit0", "Digit1", "Digit2", "Digit3", "Digit4",
                                                          "Digit5", "Digit6", "Digit7", "Digit8", "Digit9"};
// The shifted symbol of each digit key, indexed by the digit.
constexpr std::string_view kShiftedDigits = ")!@#$%^&*(";

std::string text_of(char32_t c) {
  std::string out;
  core::append_utf8(out, c);
  return out;
}

Value typed_params(const KeyDescription& k, bool down) {
  Value v = Value::empty_object();
  v.set("type", Value(down ? "keyDown" : "keyUp"));
  v.set("key", Value(text_of(k.key)));
  v.set("code", Value(k.code));
  v.set("windowsVirtualKeyCode", Value(k.windows_virtual_key_code));
  v.set("nativeVirtualKeyCode", Value(k.windows_virtual_key_code));
  if (down) {
    v.set("text", Value(text_of(k.key)));
    v.set("unmodifiedText", Value(text_of(k.key)));
  }
  v.set("modifiers", Value(k.shift ? 8 : 0));
  return v;
}

Value fixed_params(bool press, std::string_view key, std::string_view code, unsigned vk) {
  Value v = Value::empty_object();
  v.set("type", Value(press ? "rawKeyDown" : "keyUp"));
  v.set("key", Value(key));
  v.set("code", Value(code));
  v.set("windowsVirtualKeyCode", Value(vk));
  v.set("nativeVirtualKeyCode", Value(vk));
  return v;
}

}  // namespace

std::optional<KeyDescription> key_for_char(char32_t c) {
  if (c == U' ') return KeyDescription{"Space", 32, c, false};
  if (c >= U'a' && c <= U'z') return KeyDescription{kLetterCodes[c - U'a'], unsigned(c - U'a' + 'A'), c, false};
  if (c >= U'A' && c <= U'Z') return KeyDescription{kLetterCodes[c - U'A'], unsigned(c), c, true};
  if (c >= U'0' && c <= U'9') return KeyDescription{kDigitCodes[c - U'0'], unsigned(c), c, false};
  if (c < 0x80) {
    if (auto at = kShiftedDigits.find(static_cast<char>(c)); at != std::string_view::npos) {
      return KeyDescription{kDigitCodes[at], unsigned('0' + at), c, true};
    }
    for (const auto& p : kPunctuation) {
      if (c == static_cast<unsigned char>(p.plain)) return KeyDescription{p.code, p.vk, c, false};
      if (c == static_cast<unsigned char>(p.shifted)) return KeyDescription{p.code, p.vk, c, true};
    }
  }
  return std::nullopt;
}

Value key_down_params(const KeyDescription& key) { return typed_params(key, true); }
Value key_up_params(const KeyDescription& key) { return typed_params(key, false); }

Value shift_key_params(bool press) {
  Value v = fixed_params(press, "Shift", "ShiftLeft", 16);
  v.set("location", Value(1));
  v.set("modifiers", Value(press ? 8 : 0));
  return v;
}

Value control_key_params(bool press) {
  Value v = fixed_params(press, "Control", "ControlLeft", 17);
  v.set("location", Value(1));
  v.set("modifiers", Value(press ? 2 : 0));
  return v;
}

Value backspace_key_params(bool press) { return fixed_params(press, "Backspace", "Backspace", 8); }

Value select_all_key_params(bool press) {
  Value v = fixed_params(press, "a", "KeyA", 65);
  v.set("modifiers", Value(2));
  if (press) {
    Value commands = Value::empty_array();
    commands.push_back(Value("selectAll"));
    v.set("commands", std::move(commands));
  }
  return v;
}

}  // namespace brindlecrest::browser::targeting
