/*
 * Checks the UTF-8 functions against each other on the same texts: the search for the first fault,
 * the yes-or-no check, the detailed error and the decoder must agree on where a text goes wrong.
 * Further tests cover decoding in both directions, encoding back to the same bytes, and the
 * replacement of malformed parts.
 */
#include "core/utf8.hpp"

#include <gtest/gtest.h>

namespace brindlecrest::core {
namespace {

struct Malformed {
  const char* name;
  std::string_view text;
  TextError error;
};

using TextKind = TextError::Kind;

// Each text is refused at the byte the error names, and nothing decodes there.
TEST(Utf8, RefusesMalformedSequences) {
  // The length counts the bytes that still fitted, without the one that broke the sequence. In E2
  // 82 41 the lead and 82 fit and 41 does not, so it is 2; in E0 80 A0 the 80 is already outside
  // the range allowed after E0, so it is 1. Incomplete sequences carry no length, which stays 0.
  const Malformed kCases[] = {
      {"overlong two-byte blank", "a\xC0\xA0", {TextKind::InvalidUtf8, 1, 1}},
      {"overlong three-byte", "\xE0\x80\xA0", {TextKind::InvalidUtf8, 0, 1}},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF", {TextKind::InvalidUtf8, 0, 1}},
      {"surrogate", "x\xED\xA0\x80", {TextKind::InvalidUtf8, 1, 1}},
      {"above U+10FFFF", "\xF4\x90\x80\x80", {TextKind::InvalidUtf8, 0, 1}},
      {"lead byte F5", "\xF5\x80\x80\x80", {TextKind::InvalidUtf8, 0, 1}},
      {"stray continuation", "ab\x80", {TextKind::InvalidUtf8, 2, 1}},
      {"bad third byte", "\xE2\x82\x41", {TextKind::InvalidUtf8, 0, 2}},
      {"bad fourth byte", "\xF0\x9F\x98\x41", {TextKind::InvalidUtf8, 0, 3}},
      {"truncated two-byte", "ok\xC3", {TextKind::IncompleteUtf8, 2}},
      {"truncated three-byte", "\xE2\x82", {TextKind::IncompleteUtf8, 0}},
      {"truncated four-byte after ASCII run", "0123456789\xF0\x9F\x98", {TextKind::IncompleteUtf8, 10}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(first_invalid_utf8(c.text), c.error.position);
    EXPECT_FALSE(is_valid_utf8(c.text));
    auto r = validate_utf8(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_FALSE(decode_utf8_at(c.text, c.error.position));
  }
}

TEST(Utf8, AcceptsEveryWellFormedLengthAtTheEdges) {
  // The short rows are the limits of each sequence length and of the surrogate gap: U+0080,
  // U+07FF, U+0800, U+D7FF, U+E000, U+10000 and U+10FFFF.
  const std::string_view kTexts[] = {
      "",
      "plain ascii that is longer than eight bytes",
      "\xC2\x80",
      "\xDF\xBF",
      "\xE0\xA0\x80",
      "\xED\x9F\xBF",
      "\xEE\x80\x80",
      "\xF0\x90\x80\x80",
      "\xF4\x8F\xBF\xBF",
      "mixed \xC3\xA9 and \xF0\x9F\x98\x80",
  };
  for (auto t : kTexts) {
    SCOPED_TRACE(t);
    EXPECT_TRUE(is_valid_utf8(t));
    EXPECT_TRUE(validate_utf8(t));
  }
}

TEST(Utf8, DecodesForwardAndBackward) {
  // Sequences of one, two, three and four bytes start at 0, 1, 3 and 6; the text is ten bytes
  // long.
  const std::string_view s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  EXPECT_EQ(decode_utf8_at(s, 1), (CodePoint{0xE9, 2}));
  EXPECT_EQ(decode_utf8_at(s, 3), (CodePoint{0x20AC, 3}));
  EXPECT_EQ(decode_utf8_before(s, s.size()), (CodePoint{0x1F600, 4}));
  EXPECT_EQ(decode_utf8_before(s, 3), (CodePoint{0xE9, 2}));
  EXPECT_FALSE(decode_utf8_at(s, 2));      // inside a sequence
  // The decoder does find the two-byte character at 1, but it ends at 3 rather than at the 2 asked
  // for.
  EXPECT_FALSE(decode_utf8_before(s, 2));  // ends inside a sequence
  // The backward step gives up after four bytes without a lead, however many continuation bytes
  // come before.
  EXPECT_FALSE(decode_utf8_before("\x80\x80\x80\x80\x80", 5));
  EXPECT_FALSE(decode_utf8_at(s, s.size()));

  std::string out;
  // Encoding the same four code points must rebuild the text byte for byte.
  for (char32_t cp : {U'a', U'\u00e9', U'\u20ac', U'\U0001F600'}) append_utf8(out, cp);
  EXPECT_EQ(out, s);
}

TEST(Utf8, LossyReplacesEachMalformedPartOnce) {
  // The number of replacements follows the length of each fault. After ED the byte A0 is out of
  // range, so ED stands alone, and A0 and 80 are then two stray bytes: three replacements in all.
  const struct {
    std::string_view in, out;
  } kCases[] = {
      {"fine", "fine"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},  // truncated: one part
      {"\xE2\x82\x41",
       "\xEF\xBF\xBD"
       "A"},                                     // lead and fitting byte: one part
      {"\xC0\xA0", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // C0 never leads: two parts
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(utf8_lossy(c.in), c.out);
  }
}

}  // namespace
}  // namespace brindlecrest::core
