#include "mcp/element_tools.hpp"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "core/text.hpp"
#include "mcp/args.hpp"
#include "proto/codec/target_json.hpp"

namespace brindlecrest::mcp::tools {

namespace json = core::json;
using proto::SelectorCandidate;
using proto::SelectorType;

namespace {

bool slug_char(UChar32 c) {
  if (c < 128) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  if (c < 170) return false;
  const auto type = u_charType(c);
  return u_isUAlphabetic(c) || type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string_view wire_name(SelectorType t) {
  switch (t) {
    case SelectorType::TestId: return "test_id";
    case SelectorType::StableId: return "stable_id";
    case SelectorType::AriaLabel: return "aria_label";
    case SelectorType::AriaRole: return "aria_role";
    case SelectorType::SemanticText: return "semantic_text";
    case SelectorType::Name: return "name";
    case SelectorType::Css: return "css";
    case SelectorType::XPath: return "xpath";
    case SelectorType::Relative: return "relative";
    case SelectorType::Coordinate: return "coordinate";
  }
  return "css";
}

}  // namespace

std::string test_id_slug(std::string_view query) {
  icu::UnicodeString lower = icu::UnicodeString::fromUTF8(icu::StringPiece(query.data(), static_cast<int32_t>(query.size())));
  lower.toLower(icu::Locale::getRoot());
  icu::UnicodeString out;
  for (int32_t i = 0; i < lower.length();) {
    const UChar32 c = lower.char32At(i);
    out.append(slug_char(c) ? c : UChar32('-'));
    i += U16_LENGTH(c);
  }
  std::string utf8;
  out.toUTF8String(utf8);
  return utf8;
}

std::string css_string_literal(std::string_view text) {
  std::string out = "'";
  for (unsigned char c : text) {
    if (c == '\'' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      // A control character as a hex escape; the blank ends the escape.
      static constexpr char kHex[] = "0123456789abcdef";
      out += '\\';
      if (c >= 16) out += kHex[c >> 4];
      out += kHex[c & 15];
      out += ' ';
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '\'';
  return out;
}

std::vector<SelectorCandidate> element_candidates(std::string_view q) {
  if (q.starts_with("/") || q.starts_with("./") || q.starts_with("("))
    return {SelectorCandidate{std::string(q), SelectorType::XPath, 0.85f}};
  if (q.starts_with(".") || q.starts_with("#") || q.find('[') != std::string_view::npos)
    return {SelectorCandidate{std::string(q), SelectorType::Css, 0.80f}};
  // The query goes into every selector as a string literal of its language, whatever quotes it holds.
  const std::string lit = proto::xpath_string_literal(q);
  const std::string css = css_string_literal(q);
  return {
      SelectorCandidate{"[data-testid=" + css_string_literal(test_id_slug(q)) + "]", SelectorType::TestId, 0.95f},
      SelectorCandidate{"[aria-label=" + css + "]", SelectorType::AriaLabel, 0.88f},
      SelectorCandidate{"//button[normalize-space()=" + lit + "] | //a[normalize-space()=" + lit + "]",
                        SelectorType::SemanticText, 0.82f},
      SelectorCandidate{"//*[contains(normalize-space(), " + lit + ")]", SelectorType::XPath, 0.70f},
      SelectorCandidate{"button[name=" + css + "]", SelectorType::Css, 0.65f},
  };
}

void rank_by_hint(std::vector<SelectorCandidate>& candidates, std::string_view hint) {
  std::stable_partition(candidates.begin(), candidates.end(), [&](const SelectorCandidate& c) {
    return wire_name(c.selector_type).find(hint) != std::string_view::npos;
  });
}

ToolOutcome element_find(const json::Object& args) {
  auto profile = required_id(args, "profile_id");
  if (!profile) return core::Err(profile.error());
  auto query = required_str(args, "query");
  if (!query) return core::Err(query.error());
  const std::string hint = core::ascii_lower(str_or(args, "selector_type_hint", "auto"));
  auto candidates = element_candidates(*query);
  if (hint != "auto") rank_by_hint(candidates, hint);
  proto::TargetDefinition target;
  target.primary_selector = candidates.front().selector;
  for (const auto& c : candidates)
    if (c.selector_type == SelectorType::XPath) {
      target.fallback_xpath = c.selector;
      break;
    }
  target.candidates = candidates;
  target.tag_name = "button";
  target.text_hint = *query;
  target.aria_label = *query;
  target.confidence = candidates.front().confidence;
  json::Value ranked = json::Value::empty_array();
  for (const auto& c : candidates) ranked.push_back(proto::codec::selector_candidate_to_value(c));
  return answer(json::Value::object({{"profile_id", *profile},
                                     {"query", *query},
                                     {"hint", hint},
                                     {"target_definition", proto::codec::target_definition_to_value(target)},
                                     {"ranked_candidates", std::move(ranked)}}));
}

}  // namespace brindlecrest::mcp::tools
