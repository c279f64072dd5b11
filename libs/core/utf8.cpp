/*
 * Validates, decodes and repairs UTF-8 by byte position. Finding a fault and describing it are
 * separate steps: first_invalid_utf8 skips ASCII in blocks and measures the other sequences with
 * utf8_sequence_length, and fault_at is then called at the failing position to tell how much is
 * bad. Both must therefore judge sequences by the same rules. validate_utf8 reports the first
 * fault, while utf8_lossy repeats the two steps until the text is used up.
 */
#include "core/utf8.hpp"

#include <cstring>

namespace brindlecrest::core {
namespace {

// U+FFFD, the replacement character, in UTF-8.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// How a sequence starting at `i` fails: `length` bytes are the bad part (1 to 3), or the text
// ends inside it (`incomplete`). `length` 0 means the sequence is well formed.
struct Fault {
  std::size_t length = 0;
  bool incomplete = false;
};

// Needs p < end, as the lead byte is read without a check.
Fault fault_at(const unsigned char* p, const unsigned char* end) {
  const unsigned char c = *p;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
  // C0 and C1 are left out because they could only begin overlong forms; like stray continuation
  // bytes and F5 to FF they end as a one-byte fault.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;  // overlong
    if (c == 0xED) hi = 0x9F;  // surrogate
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;  // overlong
    if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return {1, false};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    // Tested before the read, so nothing behind the text is touched. E2 82 at the end of the text
    // gives length 2, incomplete.
    if (p + k >= end) return {k, true};
    const unsigned char b = p[k];
    const bool ok = k == 1 ? (b >= lo && b <= hi) : (b & 0xC0) == 0x80;
    // The byte that does not fit is not counted, so the caller can look at it again as a possible
    // start: in E2 82 41 the "A" survives.
    if (!ok) return {k, false};
  }
  return {};
}

// Skips the ASCII run starting at `i`, eight bytes at a time.
std::size_t skip_ascii(std::string_view s, std::size_t i) {
  while (i + 8 <= s.size()) {
    std::uint64_t w;
    // The copy allows a load from any address. The mask below tests the top bit of each of the
    // eight bytes, so byte order does not matter.
    std::memcpy(&w, s.data() + i, 8);
    if (w & 0x8080808080808080ull) break;
    i += 8;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

}  // namespace

std::optional<CodePoint> decode_utf8_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  if (*p < 0x80) return CodePoint{*p, 1};
  const std::size_t len = utf8_sequence_length(p, reinterpret_cast<const unsigned char*>(text.data()) + text.size());
  if (len == 0) return std::nullopt;
  // The mask keeps the payload bits of the lead: for length 2 it is 1F, so C3 gives 3, and adding
  // six bits from A9 gives E9.
  char32_t cp = *p & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (p[k] & 0x3F);
  return CodePoint{cp, len};
}

std::optional<CodePoint> decode_utf8_before(std::string_view text, std::size_t end) {
  if (end == 0 || end > text.size()) return std::nullopt;
  std::size_t start = end - 1;
  // A sequence is at most four bytes: the lead and up to three continuation bytes.
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  auto cp = decode_utf8_at(text, start);
  // The sequence found must end exactly at `end`; a shorter one followed by a stray continuation
  // byte is refused, as is a longer one cut by `end`.
  if (!cp || start + cp->length != end) return std::nullopt;
  return cp;
}

std::size_t first_invalid_utf8(std::string_view text) {
  const auto* base = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = base + text.size();
  std::size_t i = 0;
  while (true) {
    i = skip_ascii(text, i);
    if (i >= text.size()) return std::string_view::npos;
    const std::size_t len = utf8_sequence_length(base + i, end);
    if (len == 0) return i;
    i += len;
  }
}

Result<void, TextError> validate_utf8(std::string_view text) {
  const std::size_t at = first_invalid_utf8(text);
  if (at == std::string_view::npos) return Ok;
  const auto* base = reinterpret_cast<const unsigned char*>(text.data());
  const Fault f = fault_at(base + at, base + text.size());
  if (f.incomplete) return Err(TextError{.kind = TextError::Kind::IncompleteUtf8, .position = at});
  return Err(TextError{.kind = TextError::Kind::InvalidUtf8, .position = at, .length = f.length});
}

std::string utf8_lossy(std::string_view text) {
  const auto* base = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = base + text.size();
  std::string out;
  std::size_t i = 0;
  while (true) {
    // The search runs on the remaining text, so the index it returns is relative to i.
    const std::size_t bad = first_invalid_utf8(text.substr(i));
    if (bad == std::string_view::npos) {
      if (i == 0) return std::string(text);
      out.append(text.substr(i));
      return out;
    }
    // Two spare bytes allow for one bad byte growing into the three of the replacement; more
    // faults may make the string grow.
    if (out.empty()) out.reserve(text.size() + 2);
    out.append(text.substr(i, bad));
    i += bad;
    const Fault f = fault_at(base + i, end);
    out += kReplacement;
    // Must be at least 1 for the loop to advance, and it is, because fault_at is asked about a
    // position already found to be bad.
    i += f.length;
  }
}

}  // namespace brindlecrest::core
