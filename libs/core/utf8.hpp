#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/text_error.hpp"

namespace brindlecrest::core {

// Length of the well-formed UTF-8 sequence at `p` (which starts with a byte >= 0x80), or 0
// when it is malformed: overlong forms, surrogates, code points above U+10FFFF, stray
// continuation bytes and sequences cut short by `end` are refused.
inline std::size_t utf8_sequence_length(const unsigned char* p, const unsigned char* end) {
  unsigned char c = *p;
  auto avail = static_cast<std::size_t>(end - p);
  auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return avail >= 2 && cont(p[1]) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (avail < 3 || !cont(p[1]) || !cont(p[2])) return 0;
    if (c == 0xE0 && p[1] < 0xA0) return 0;   // overlong
    if (c == 0xED && p[1] >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (avail < 4 || !cont(p[1]) || !cont(p[2]) || !cont(p[3])) return 0;
    if (c == 0xF0 && p[1] < 0x90) return 0;   // overlong
    if (c == 0xF4 && p[1] >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

struct CodePoint {
  char32_t value = 0;
  std::size_t length = 0;  // bytes it takes in the text
  friend bool operator==(const CodePoint&, const CodePoint&) = default;
};

// The code point whose sequence starts at byte `pos`; none when that sequence is malformed.
std::optional<CodePoint> decode_utf8_at(std::string_view text, std::size_t pos);

// The code point whose sequence ends just before byte `end`; none when it is malformed.
std::optional<CodePoint> decode_utf8_before(std::string_view text, std::size_t end);

// Appends the UTF-8 form of `cp` (which must be a scalar value: no surrogate, at most U+10FFFF).
inline void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The number of characters (Unicode scalar values) in UTF-8 text: the bytes that are not
// continuation bytes.
inline std::size_t utf8_char_count(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// The longest start of `text` of at most `max_bytes` that does not end inside a character.
inline std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t n = max_bytes;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

// Index of the first byte that does not start a well-formed sequence, or npos.
std::size_t first_invalid_utf8(std::string_view text);

inline bool is_valid_utf8(std::string_view text) { return first_invalid_utf8(text) == std::string_view::npos; }

// Fails with InvalidUtf8 (the bad sequence's start and length) or IncompleteUtf8 (the text ends
// inside a sequence).
Result<void, TextError> validate_utf8(std::string_view text);

// `text` with each malformed part replaced by U+FFFD: a lead byte together with the continuation
// bytes that fitted it counts as one part, any other bad byte as one part of its own.
std::string utf8_lossy(std::string_view text);

}  // namespace brindlecrest::core
