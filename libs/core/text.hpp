#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/text_error.hpp"

namespace brindlecrest::core {

// True for the code points with the Unicode White_Space property.
bool is_white_space(char32_t cp);

// Removes White_Space characters from both ends of UTF-8 text. A malformed sequence is never
// white space (an overlong C0 A0 is not U+00A0), so trimming stops at it. The result is a view
// into `text`.
std::string_view trim_white_space(std::string_view text);

// True when nothing but White_Space remains of `text`.
inline bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

// A..Z become a..z (or the other way round); every other byte is kept.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

// `text` with every occurrence of `from` (not empty) replaced by `to`, left to right; what was
// put in is not searched again.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

inline constexpr char kLowerHexDigits[] = "0123456789abcdef";

// Lowercase hexadecimal, two digits a byte.
std::string hex_encode(std::span<const std::uint8_t> bytes);
std::string hex_encode(std::string_view bytes);
void append_hex(std::string& out, std::span<const std::uint8_t> bytes);

// Reads hexadecimal digits of either case, two a byte. Fails with OddHexLength, or with
// InvalidHexCharacter and the first offending byte and its index.
Result<std::string, TextError> hex_decode(std::string_view digits);

// The value of one hexadecimal digit of either case, or -1.
inline int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Standard Base64 (RFC 4648, "+/"), with "=" padding unless `pad` is false.
std::string base64_encode(std::span<const std::uint8_t> bytes, bool pad = true);
std::string base64_encode(std::string_view bytes, bool pad = true);
// The URL and file name alphabet ("-_", RFC 4648 section 5), unpadded.
std::string base64url_encode(std::span<const std::uint8_t> bytes);
std::string base64url_encode(std::string_view bytes);
// Each byte `keep` refuses as "%" and two upper-case hex digits; the others as they are.
std::string percent_encode(std::string_view text, bool (*keep)(unsigned char));
// A-Z a-z 0-9 - . _ ~, the bytes a URL component never needs to escape.
bool is_url_unreserved(unsigned char c);
// Each "%" and two hexadecimal digits as the byte they name, "+" as a space when asked; a "%"
// without two digits stays as it is. The bytes come out as they are (not checked as UTF-8).
std::string percent_decode(std::string_view text, bool plus_as_space = false);

// Reads standard Base64 with or without its padding; no white space or other alphabet. Fails
// with InvalidBase64 and the first offending byte and its index, or Base64Length.
Result<std::vector<std::uint8_t>, TextError> base64_decode(std::string_view text);

}  // namespace brindlecrest::core
