/*
 * Implements trimming, ASCII case changes, replacement and the percent, hex and Base64 codecs on
 * raw bytes. The functions keep no state between calls; trimming returns a view into its input,
 * and the transformations build new strings or vectors. The strict decoders stop at the first
 * problem and return a TextError with the byte index, which display() turns into a message, while
 * percent decoding never fails. Only trimming decodes UTF-8, through the functions of
 * core/utf8.hpp.
 */
#include "core/text.hpp"

#include <fmt/format.h>

#include "core/utf8.hpp"

namespace brindlecrest::core {
namespace {

// A byte in single quotes the way a character prints in diagnostics: the byte as a Latin-1
// character, escaped when it does not print.
std::string quoted_character(char c) {
  // A plain char may be signed, and bytes from 0x80 up would then be negative in the range checks
  // below.
  const auto u = static_cast<unsigned char>(c);
  switch (c) {
    case '\t': return "'\\t'";
    case '\n': return "'\\n'";
    case '\r': return "'\\r'";
    case '\0': return "'\\0'";
    case '\'': return "'\\''";
    case '\\': return "'\\\\'";
    default: break;
  }
  if (u < 0x20 || (u >= 0x7F && u <= 0xA0) || u == 0xAD) return fmt::format("'\\u{{{:x}}}'", u);
  std::string out = "'";
  // The byte is encoded as a code point, not copied: C3 comes out as C3 83, so the message stays
  // valid UTF-8 even when the byte was half of a sequence.
  append_utf8(out, u);
  out += '\'';
  return out;
}

}  // namespace

std::string TextError::display() const {
  switch (kind) {
    case Kind::InvalidUtf8: return fmt::format("invalid utf-8 sequence of {} bytes from index {}", length, position);
    case Kind::IncompleteUtf8: return fmt::format("incomplete utf-8 byte sequence from index {}", position);
    case Kind::OddHexLength: return "Odd number of digits";
    case Kind::InvalidHexCharacter:
      return fmt::format("Invalid character {} at position {}", quoted_character(character), position);
    case Kind::InvalidBase64:
      return fmt::format("Invalid Base64 character {} at position {}", quoted_character(character), position);
    case Kind::Base64Length: return "Invalid Base64 length";
  }
  // Reached when the kind holds none of the named values. The switch has no default label, which
  // lets compilers warn when a new kind is not handled.
  return "invalid text";
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  // ASCII bytes are judged on their own; only the others need decoding.
  auto ascii_white_space = [](unsigned char b) { return b == 0x20 || (b >= 0x09 && b <= 0x0D); };
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto b = static_cast<unsigned char>(text[begin]);
    if (b < 0x80) {
      if (!ascii_white_space(b)) break;
      ++begin;
      continue;
    }
    // Malformed bytes decode to nothing and end the trim just like a visible character does.
    auto cp = decode_utf8_at(text, begin);
    if (!cp || !is_white_space(cp->value)) break;
    begin += cp->length;
  }
  std::size_t end = text.size();
  // The lower bound is what the first pass left, so the two ends cannot cross. For text that is
  // all white space, begin already equals the size, this loop does not run and the result is
  // empty.
  while (end > begin) {
    const auto b = static_cast<unsigned char>(text[end - 1]);
    if (b < 0x80) {
      if (!ascii_white_space(b)) break;
      --end;
      continue;
    }
    auto cp = decode_utf8_before(text, end);
    if (!cp || !is_white_space(cp->value)) break;
    end -= cp->length;
  }
  // No bytes are copied, so the result must not outlive the storage behind the argument.
  return text.substr(begin, end - begin);
}

std::string percent_encode(std::string_view text, bool (*keep)(unsigned char)) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // As a signed char, C3 would be negative and its shift would index before the digit table.
    const auto c = static_cast<unsigned char>(ch);
    if (keep(c)) {
      out += ch;
    } else {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 0x0f];
    }
  }
  return out;
}

bool is_url_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

std::string percent_decode(std::string_view text, bool plus_as_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Only a literal "+" is tested here; one that was escaped as "%2B" goes through the branch
    // below and stays a plus.
    if (c == '+' && plus_as_space) {
      out += ' ';
      continue;
    }
    // Both digits must lie inside the text: in "%4" the index i + 2 equals the size, so the "%" is
    // copied as it is.
    if (c == '%' && i + 2 < text.size()) {
      const int hi = hex_digit_value(text[i + 1]);
      const int lo = hex_digit_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        // Steps over the digits, and the loop steps over the "%". Decoded bytes are not looked at
        // again, so "%2541" becomes "%41" and not "A".
        i += 2;
        continue;
      }
    }
    out += c;
  }
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Folds letters rather than masking the case bit, which would also make "@" equal to "`".
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

void append_hex(std::string& out, std::span<const std::uint8_t> bytes) {
  // The offset is taken before the resize, and the pointer after it, because growing the string
  // may move its buffer. What was already in the string stays in front.
  const std::size_t at = out.size();
  out.resize(at + bytes.size() * 2);
  char* p = out.data() + at;
  for (std::uint8_t b : bytes) {
    *p++ = kLowerHexDigits[b >> 4];
    *p++ = kLowerHexDigits[b & 0xF];
  }
}

std::string hex_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  append_hex(out, bytes);
  return out;
}

std::string hex_encode(std::string_view bytes) {
  return hex_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<std::string, TextError> hex_decode(std::string_view digits) {
  if (digits.size() % 2 != 0) return Err(TextError{.kind = TextError::Kind::OddHexLength});
  std::string out;
  out.reserve(digits.size() / 2);
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const int hi = hex_digit_value(digits[i]);
    const int lo = hex_digit_value(digits[i + 1]);
    if (hi < 0 || lo < 0) {
      // The high digit is judged first, so the index is that of the earliest bad byte: for "0x"
      // the high digit is fine and the index is 1.
      const std::size_t at = hi < 0 ? i : i + 1;
      return Err(TextError{.kind = TextError::Kind::InvalidHexCharacter, .position = at, .character = digits[at]});
    }
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

namespace {

// The position of a character is its six-bit value, so the order must match base64_digit_value:
// "a" at 26, "0" at 52.
constexpr char kBase64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64_digit_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

namespace {

// Shared by both alphabets. `digits` must hold 64 characters, since it is indexed with values from
// 0 to 63.
std::string encode_base64(std::span<const std::uint8_t> bytes, const char* digits, bool pad) {
  std::string out;
  // Rounds up to whole groups of four digits: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs of fewer than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // Three bytes form one 24-bit number that is read as four six-bit values: "foo" is 666F6F,
    // which gives 25, 38, 61 and 47, or "Zm9v".
    const unsigned v = (unsigned{bytes[i]} << 16) | (unsigned{bytes[i + 1]} << 8) | bytes[i + 2];
    out += digits[(v >> 18) & 63];
    out += digits[(v >> 12) & 63];
    out += digits[(v >> 6) & 63];
    out += digits[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // Missing bytes count as zero bits. One byte "f" becomes 660000, whose first two values, 25
    // and 32, give "Zg"; two bytes need a third digit.
    const unsigned v = (unsigned{bytes[i]} << 16) | (rest == 2 ? unsigned{bytes[i + 1]} << 8 : 0u);
    out += digits[(v >> 18) & 63];
    out += digits[(v >> 12) & 63];
    if (rest == 2) out += digits[(v >> 6) & 63];
    if (pad) out.append(rest == 2 ? 1 : 2, '=');
  }
  return out;
}

std::span<const std::uint8_t> byte_span(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes, bool pad) {
  return encode_base64(bytes, kBase64Digits, pad);
}

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
  return encode_base64(bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", false);
}

std::string base64url_encode(std::string_view bytes) { return base64url_encode(byte_span(bytes)); }

std::string base64_encode(std::string_view bytes, bool pad) { return base64_encode(byte_span(bytes), pad); }

Result<std::vector<std::uint8_t>, TextError> base64_decode(std::string_view text) {
  // From here on `end` bounds the digits without their padding. At most two "=" are taken off, so
  // in "Zg===" the one left over fails the digit check below.
  std::size_t end = text.size();
  std::size_t padding = 0;
  while (end > 0 && text[end - 1] == '=' && padding < 2) {
    --end;
    ++padding;
  }
  // A stray byte is named before a length is judged: it says more about what went wrong.
  for (std::size_t i = 0; i < end; ++i)
    if (base64_digit_value(text[i]) < 0)
      return Err(TextError{.kind = TextError::Kind::InvalidBase64, .position = i, .character = text[i]});
  // One digit beyond whole groups carries six bits, too few for a byte. Padding may be absent, but
  // when present it must complete a group: "Zm8==" has 3 + 2 = 5 characters and is refused.
  if (end % 4 == 1 || (padding > 0 && (end + padding) % 4 != 0))
    return Err(TextError{.kind = TextError::Kind::Base64Length});
  std::vector<std::uint8_t> out;
  // The two extra bytes cover a last group of two or three digits, which yields one or two bytes.
  out.reserve(end / 4 * 3 + 2);
  unsigned acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < end; ++i) {
    const int v = base64_digit_value(text[i]);
    // Older bits drift up and are masked off when a byte is taken; `bits` counts those not yet
    // used. For "Zg" the values 25 and 32 make 660 hex with 12 bits, and shifting out the low 4
    // leaves 66, the letter "f".
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  // An empty pattern would be found at `at` each time without moving it forward, and the loop
  // would not end.
  if (from.empty()) return std::string(text);
  std::size_t at = 0;
  for (std::size_t hit = text.find(from); hit != std::string_view::npos; hit = text.find(from, at)) {
    out.append(text.substr(at, hit - at));
    out.append(to);
    // Continues behind the match in the source text; `to` goes to the output alone and so cannot
    // produce a new match.
    at = hit + from.size();
  }
  // Copies what follows the last match, or the whole text when there was none.
  out.append(text.substr(at));
  return out;
}

}  // namespace brindlecrest::core
