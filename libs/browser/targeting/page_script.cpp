#include "browser/targeting/page_script.hpp"

#include <unicode/uchar.h>

#include <fmt/format.h>

#include "core/utf8.hpp"

namespace brindlecrest::browser::targeting {

namespace detail {
extern const unsigned char kLookupBytes[];
extern const std::size_t kLookupSize;
}  // namespace detail

namespace {

// Characters a page script could not show as themselves, or that would join the character
// before them: these are written as escapes.
bool needs_escape(char32_t cp) {
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_UNASSIGNED:
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK: return true;
    default: return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_GRAPHEME_EXTEND) != 0;
  }
}

}  // namespace

std::string js_string_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      switch (c) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\t': out += "\\t"; continue;
        case '\r': out += "\\r"; continue;
        case '\n': out += "\\n"; continue;
        case '\0': {
          const bool digit_next = i < text.size() && text[i] >= '0' && text[i] <= '9';
          out += digit_next ? "\\x00" : "\\0";
          continue;
        }
        default: break;
      }
      if (c < 0x20 || c == 0x7F) {
        out += fmt::format("\\u{{{:x}}}", c);
      } else {
        out += static_cast<char>(c);
      }
      continue;
    }
    auto cp = core::decode_utf8_at(text, i);
    if (!cp) {
      out += "\\u{fffd}";
      ++i;
      continue;
    }
    if (needs_escape(cp->value)) {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp->value));
    } else {
      out.append(text.substr(i, cp->length));
    }
    i += cp->length;
  }
  out += '"';
  return out;
}

std::string_view lookup_fragment() { return embedded_text(detail::kLookupBytes, detail::kLookupSize); }

std::string fill_script(std::string_view script,
                        std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  std::string out;
  out.reserve(script.size() + 64);
  std::size_t pos = 0;
  while (pos < script.size()) {
    std::size_t best = std::string_view::npos;
    const std::pair<std::string_view, std::string_view>* hit = nullptr;
    for (const auto& v : values) {
      const std::size_t at = script.find(v.first, pos);
      if (at < best) {
        best = at;
        hit = &v;
      }
    }
    if (!hit) break;
    out.append(script.substr(pos, best - pos));
    out.append(hit->second);
    pos = best + hit->first.size();
  }
  out.append(script.substr(std::min(pos, script.size())));
  return out;
}

}  // namespace brindlecrest::browser::targeting
