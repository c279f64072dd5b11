/*
 * Fixes the byte-level behaviour of trimming, ASCII case changes, replacement and the hex, Base64
 * and percent codecs. Most tests walk a table of inputs and expected outputs and put the input in
 * a trace, so that a failure names its row. Inputs are written as byte escapes because many are
 * malformed UTF-8 or control bytes. Where an input could be refused for two reasons, the expected
 * error also fixes which check comes first.
 */
#include "core/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brindlecrest::core {
namespace {

TEST(TextTrim, RemovesUnicodeWhiteSpaceOnly) {
  // Some literals are split in two because a hex escape takes in every hex digit that follows:
  // "\x83a" would be one oversized escape instead of byte 83 and the letter a.
  const struct {
    std::string_view in, out;
  } kCases[] = {
      {" \t\r\nab c\x0B\x0C", "ab c"},
      {"\xC2\xA0\xE2\x80\x83"
       "a\xE2\x80\xA8\xE3\x80\x80",
       "a"},                                       // U+00A0, U+2003, U+2028, U+3000
      {"\xC2\x85\xE1\x9A\x80x\xE2\x81\x9F", "x"},  // U+0085, U+1680, U+205F
      {"\xE2\x80\x8B"
       "a\xE2\x80\x8B",
       "\xE2\x80\x8B"
       "a\xE2\x80\x8B"},  // U+200B is not white space
      {"\xC0\xA0"
       "a\xC0\xA0",
       "\xC0\xA0"
       "a\xC0\xA0"},  // overlong U+00A0 is malformed
      {" \xE0\x80\xA0 ", "\xE0\x80\xA0"},
      {" \xC2", "\xC2"},     // truncated sequence stays
      {"\xA0 x", "\xA0 x"},  // stray continuation stays
      {"   ", ""},
      {"", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(trim_white_space(c.in), c.out);
  }
  // U+0085 and U+200A; the second is the last code point of the range that starts at U+2000, right
  // before the U+200B refused above.
  EXPECT_TRUE(is_blank("\xC2\x85\xE2\x80\x8A"));
  // Blank means that trimming leaves nothing, so a malformed byte, at which trimming stops, makes
  // the text non-blank.
  EXPECT_FALSE(is_blank("\xC0\xA0"));
  EXPECT_FALSE(is_blank("\xFF"));
}

TEST(TextCase, ChangesAsciiLettersOnly) {
  // "@" and "[" sit directly before A and after Z, so they catch a range that is one too wide. The
  // bytes C3 89 are an accented capital and must pass through untouched.
  EXPECT_EQ(ascii_lower("HeLLo-\xC3\x89Z@["), "hello-\xC3\x89z@[");
  EXPECT_EQ(ascii_upper("hello-\xC3\xA9z`{"), "HELLO-\xC3\xA9Z`{");
  EXPECT_TRUE(equals_ignore_ascii_case("WARNING", "warning"));
  EXPECT_FALSE(equals_ignore_ascii_case("@", "`"));  // differ by the case bit but are not letters
  EXPECT_FALSE(equals_ignore_ascii_case("warn", "warning"));
}

TEST(TextReplace, ReplacesEveryOccurrenceWithoutSearchingWhatWasPutIn) {
  // In the "aaa" row the first hit covers bytes 0 and 1, the search resumes at 2, and the single
  // "a" left there is copied as it is.
  const struct {
    std::string_view text, from, to, out;
  } kCases[] = {
      {"a_X_b_X_", "_X_", "1", "a1b1"},
      {"XX", "X", "XX", "XXXX"},  // the replacement holds the pattern
      {"aaa", "aa", "b", "ba"},   // left to right, no overlap
      {"none", "X", "y", "none"},
      {"keep", "", "y", "keep"},
      {"", "X", "y", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(replace_all(c.text, c.from, c.to), c.out);
  }
}

TEST(TextHex, EncodesLowercaseAndDecodesEitherCase) {
  // The explicit length matters: built from the bare literal, the string would end at its leading
  // zero byte and be empty.
  const std::string bytes("\x00\x7f\x80\xff\x0a", 5);
  EXPECT_EQ(hex_encode(bytes), "007f80ff0a");
  auto back = hex_decode("007F80fF0a");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, bytes);
  EXPECT_EQ(hex_decode("").value(), "");
}

TEST(TextHex, RefusesOddLengthAndNonHexDigits) {
  using K = TextError::Kind;
  // The last row shows that input is judged byte by byte: of the two bytes of an accented letter,
  // C3 alone is reported. It is displayed as the character U+00C3, whose own UTF-8 form is C3 83.
  const struct {
    std::string_view in;
    TextError error;
    const char* display;
  } kCases[] = {
      {"abc", {K::OddHexLength}, "Odd number of digits"},
      {"abg", {K::OddHexLength}, "Odd number of digits"},  // the length is judged first
      {"0000g0",
       {.kind = K::InvalidHexCharacter, .position = 4, .character = 'g'},
       "Invalid character 'g' at position 4"},
      {"0x", {.kind = K::InvalidHexCharacter, .position = 1, .character = 'x'}, "Invalid character 'x' at position 1"},
      {" 0", {.kind = K::InvalidHexCharacter, .position = 0, .character = ' '}, "Invalid character ' ' at position 0"},
      {"0\n",
       {.kind = K::InvalidHexCharacter, .position = 1, .character = '\n'},
       "Invalid character '\\n' at position 1"},
      {"\xC3\xA9",
       {.kind = K::InvalidHexCharacter, .position = 0, .character = '\xC3'},
       "Invalid character '\xC3\x83' at position 0"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    auto r = hex_decode(c.in);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(r.error().display(), c.display);
  }
}

TEST(TextBase64, RoundTripsTheRfcVectorsWithAndWithoutPadding) {
  // In the last row the bytes FF FE 00 split into the six-bit values 63, 63, 56 and 0, which gives
  // "//4A". Its length is spelled out so that the final zero byte is kept.
  const struct {
    std::string_view bytes, padded, bare;
  } kCases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {std::string_view("\xff\xfe\x00", 3), "//4A", "//4A"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.padded);
    EXPECT_EQ(base64_encode(c.bytes), c.padded);
    EXPECT_EQ(base64_encode(c.bytes, false), c.bare);
    // The decoder returns unsigned bytes while the table holds chars, so the expected value is
    // converted first.
    const std::vector<std::uint8_t> want(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(base64_decode(c.padded).value(), want);
    EXPECT_EQ(base64_decode(c.bare).value(), want);
  }
}

TEST(TextBase64, UrlAlphabetIsUnpaddedWithDashAndUnderscore) {
  // FB FF BF splits into 62, 63, 62, 63, the two values at which the URL alphabet differs from the
  // standard one.
  EXPECT_EQ(base64url_encode(std::string_view("\xfb\xff\xbf", 3)), "-_-_");
  EXPECT_EQ(base64url_encode("fo"), "Zm8");
  EXPECT_EQ(base64url_encode(""), "");
}

TEST(TextBase64, RefusesOtherAlphabetsWhiteSpaceAndImpossibleLengths) {
  EXPECT_EQ(base64_decode("Zm9v\nYg==").error(),
            (TextError{.kind = TextError::Kind::InvalidBase64, .position = 4, .character = '\n'}));
  EXPECT_EQ(base64_decode("Zm-_").error().kind, TextError::Kind::InvalidBase64);
  // Padding counts as such at the end of the text; an "=" followed by a digit is reported as a
  // wrong character.
  EXPECT_EQ(base64_decode("Zm=v").error().kind, TextError::Kind::InvalidBase64);
  // Five digits leave one over, and its six bits cannot fill a byte.
  EXPECT_EQ(base64_decode("Zm9vY").error().kind, TextError::Kind::Base64Length);
  // Three digits need one "="; with two the total is five, not a multiple of four.
  EXPECT_EQ(base64_decode("Zm8==").error().kind, TextError::Kind::Base64Length);
}

TEST(TextPercent, EncodesEveryRefusedByteAsUpperCaseHex) {
  // Having no captures, the lambda converts to the plain function pointer that percent_encode
  // takes. It refuses the space, DEL, control bytes and everything from 0x80 up.
  auto printable = [](unsigned char c) { return c > 0x20 && c < 0x7F; };
  EXPECT_EQ(percent_encode("/a b?c=d", printable), "/a%20b?c=d");
  EXPECT_EQ(percent_encode("b\xC3\xBC\x7F\n", printable), "b%C3%BC%7F%0A");
  EXPECT_EQ(percent_encode("", printable), "");
  EXPECT_EQ(percent_encode("a-Z_0.~ /+", &is_url_unreserved), "a-Z_0.~%20%2F%2B");
}

TEST(TextPercent, DecodesEscapesAndLeavesBrokenOnesAlone) {
  struct Case {
    std::string_view in;
    bool plus;
    std::string_view out;
  };
  // In "%zz%41" the broken escape gives up just its "%", and scanning goes on from the next byte,
  // so the later escape still decodes to "A".
  for (const auto& c : std::initializer_list<Case>{{"a%20b%2fc", false, "a b/c"},
                                                   {"a+b", false, "a+b"},
                                                   {"a+b%2B", true, "a b+"},
                                                   {"%", false, "%"},
                                                   {"%4", false, "%4"},
                                                   {"%zz%41", false, "%zzA"},
                                                   {"%00x", false, std::string_view("\0x", 2)},
                                                   {"%C3%BC", false, "\xC3\xBC"}})
    EXPECT_EQ(percent_decode(c.in, c.plus), c.out) << c.in;
}

}  // namespace
}  // namespace brindlecrest::core
