/*
 * Checks the lookup from a character to its US keyboard key, and the builders that turn a key into
 * the parameters of a DevTools key event. The first test compares the looked-up descriptions; the
 * second passes such descriptions, and the fixed Shift, Control, select-all and Backspace keys, to
 * the builders and compares the JSON they give. No browser or connection is involved, so a failure
 * here points at the table or the builders themselves.
 */
#include "browser/targeting/keys.hpp"

#include <gtest/gtest.h>

#include "core/json/value.hpp"

namespace brindlecrest::browser::targeting {
namespace {

// Comparing whole texts makes an extra, missing or renamed member fail too. The expected strings
// have to spell the members in the order they are written out, which is alphabetical in all of
// them.
std::string compact(const core::json::Value& v) { return core::json::write_compact(v); }

TEST(KeyTable, EveryPrintableAsciiCharacterHasItsUsKey) {
  // Characters that share a physical key share code and vk and differ in shift: 'a' and 'A' are
  // both KeyA with 65. The vk numbers are Windows virtual-key codes and not character codes, so
  // ';' is 186 here although its ASCII code is 59.
  const struct {
    char32_t c;
    const char* code;
    unsigned vk;
    bool shift;
  } kCases[] = {
      {U' ', "Space", 32, false},        {U'a', "KeyA", 65, false},        {U'z', "KeyZ", 90, false},
      {U'A', "KeyA", 65, true},          {U'Q', "KeyQ", 81, true},         {U'0', "Digit0", 48, false},
      {U'9', "Digit9", 57, false},       {U')', "Digit0", 48, true},       {U'!', "Digit1", 49, true},
      {U'@', "Digit2", 50, true},        {U'^', "Digit6", 54, true},       {U'*', "Digit8", 56, true},
      {U'(', "Digit9", 57, true},        {U'`', "Backquote", 192, false},  {U'~', "Backquote", 192, true},
      {U'-', "Minus", 189, false},       {U'_', "Minus", 189, true},       {U'=', "Equal", 187, false},
      {U'+', "Equal", 187, true},        {U'[', "BracketLeft", 219, false}, {U'{', "BracketLeft", 219, true},
      {U']', "BracketRight", 221, false}, {U'}', "BracketRight", 221, true}, {U'\\', "Backslash", 220, false},
      {U'|', "Backslash", 220, true},    {U';', "Semicolon", 186, false},  {U':', "Semicolon", 186, true},
      {U'\'', "Quote", 222, false},      {U'"', "Quote", 222, true},       {U',', "Comma", 188, false},
      {U'<', "Comma", 188, true},        {U'.', "Period", 190, false},     {U'>', "Period", 190, true},
      {U'/', "Slash", 191, false},       {U'?', "Slash", 191, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.code);
    auto k = key_for_char(c.c);
    ASSERT_TRUE(k);
    // The third member is the character itself, so 'A' has to come back as 'A' and not as the
    // unshifted letter of its key.
    EXPECT_EQ(*k, (KeyDescription{c.code, c.vk, c.c, c.shift}));
  }
  int covered = 0;
  // The range holds 0x7E - 0x20 + 1 = 95 characters and each key found adds one, so a gap among
  // characters that the table above leaves out still shows.
  for (char32_t c = 0x20; c <= 0x7E; ++c) covered += key_for_char(c).has_value();
  EXPECT_EQ(covered, 95);
  // 0x1F and 0x7F sit just outside the range and pin both of its ends. Newline and tab have no
  // entry either, so text containing them cannot be typed through this lookup alone.
  for (char32_t c : {U'\n', U'\r', U'\t', U'\x1f', U'\x7f', U'\u00e9', U'\u20ac', U'\U0001F600', U'\0'}) {
    // Printed as a number because these characters are invisible or have no plain stream output.
    EXPECT_FALSE(key_for_char(c)) << static_cast<std::uint32_t>(c);
  }
}

TEST(KeyParams, TypedCharactersAndFixedKeys) {
  // A typed character goes down as keyDown with text and unmodifiedText, and both are gone on
  // keyUp. The fixed keys go down as rawKeyDown without text. Modifiers is 8 with Shift and 2 with
  // Control; a modifier key's own release already reports 0, while the release of select-all still
  // reports 2 because Control is held around it. Only the select-all press carries the editing
  // command.
  const struct {
    core::json::Value params;
    const char* json;
  } kCases[] = {
      {key_down_params(*key_for_char(U'a')),
       R"({"code":"KeyA","key":"a","modifiers":0,"nativeVirtualKeyCode":65,"text":"a","type":"keyDown","unmodifiedText":"a","windowsVirtualKeyCode":65})"},
      {key_up_params(*key_for_char(U'a')),
       R"({"code":"KeyA","key":"a","modifiers":0,"nativeVirtualKeyCode":65,"type":"keyUp","windowsVirtualKeyCode":65})"},
      {key_down_params(*key_for_char(U'A')),
       R"({"code":"KeyA","key":"A","modifiers":8,"nativeVirtualKeyCode":65,"text":"A","type":"keyDown","unmodifiedText":"A","windowsVirtualKeyCode":65})"},
      {key_up_params(*key_for_char(U'A')),
       R"({"code":"KeyA","key":"A","modifiers":8,"nativeVirtualKeyCode":65,"type":"keyUp","windowsVirtualKeyCode":65})"},
      {key_down_params(*key_for_char(U'!')),
       R"({"code":"Digit1","key":"!","modifiers":8,"nativeVirtualKeyCode":49,"text":"!","type":"keyDown","unmodifiedText":"!","windowsVirtualKeyCode":49})"},
      {key_down_params(*key_for_char(U' ')),
       R"({"code":"Space","key":" ","modifiers":0,"nativeVirtualKeyCode":32,"text":" ","type":"keyDown","unmodifiedText":" ","windowsVirtualKeyCode":32})"},
      {shift_key_params(true),
       R"({"code":"ShiftLeft","key":"Shift","location":1,"modifiers":8,"nativeVirtualKeyCode":16,"type":"rawKeyDown","windowsVirtualKeyCode":16})"},
      {shift_key_params(false),
       R"({"code":"ShiftLeft","key":"Shift","location":1,"modifiers":0,"nativeVirtualKeyCode":16,"type":"keyUp","windowsVirtualKeyCode":16})"},
      {control_key_params(true),
       R"({"code":"ControlLeft","key":"Control","location":1,"modifiers":2,"nativeVirtualKeyCode":17,"type":"rawKeyDown","windowsVirtualKeyCode":17})"},
      {control_key_params(false),
       R"({"code":"ControlLeft","key":"Control","location":1,"modifiers":0,"nativeVirtualKeyCode":17,"type":"keyUp","windowsVirtualKeyCode":17})"},
      {select_all_key_params(true),
       R"({"code":"KeyA","commands":["selectAll"],"key":"a","modifiers":2,"nativeVirtualKeyCode":65,"type":"rawKeyDown","windowsVirtualKeyCode":65})"},
      {select_all_key_params(false),
       R"({"code":"KeyA","key":"a","modifiers":2,"nativeVirtualKeyCode":65,"type":"keyUp","windowsVirtualKeyCode":65})"},
      {backspace_key_params(true),
       R"({"code":"Backspace","key":"Backspace","nativeVirtualKeyCode":8,"type":"rawKeyDown","windowsVirtualKeyCode":8})"},
      {backspace_key_params(false),
       R"({"code":"Backspace","key":"Backspace","nativeVirtualKeyCode":8,"type":"keyUp","windowsVirtualKeyCode":8})"},
  };
  for (const auto& c : kCases) EXPECT_EQ(compact(c.params), c.json);
}

}  // namespace
}  // namespace brindlecrest::browser::targeting
