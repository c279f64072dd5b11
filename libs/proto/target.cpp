#include "proto/target.hpp"

#include <fmt/format.h>

#include "core/text.hpp"

namespace brindlecrest::proto {
namespace {

// Confidences are 32-bit values by definition; writing them as float literals keeps every
// comparison against them at that precision.
constexpr float kTriPrimary = 0.85f;
constexpr float kTriFallback = 0.65f;
constexpr float kTriAnchor = 0.75f;
constexpr float kTriCoordinate = 0.4f;
constexpr float kTriTarget = 0.85f;
constexpr float kTriTargetNoPrimary = 0.5f;
constexpr float kConfigPrimary = 0.8f;
constexpr float kConfigFallback = 0.65f;
constexpr float kConfigAnchor = 0.7f;
constexpr float kConfigTarget = 0.75f;

void add_fallback(TargetDefinition& t, std::string_view fallback, float confidence) {
  if (core::is_blank(fallback)) return;
  for (const auto& c : t.candidates) {
    if (c.selector == fallback) return;
  }
  t.candidates.push_back({std::string(fallback), SelectorType::XPath, confidence});
}

}  // namespace

bool selector_has_data_attribute(std::string_view selector) { return selector.find("data-") != std::string_view::npos; }

SelectorType classify_primary_selector(std::string_view s) {
  if (s.starts_with("/") || s.starts_with("xpath:") || s.starts_with("./") || s.starts_with("(")) {
    return SelectorType::XPath;
  }
  if (s.starts_with("#")) return SelectorType::StableId;
  if (selector_has_data_attribute(s)) return SelectorType::TestId;
  return SelectorType::Css;
}

std::string xpath_string_literal(std::string_view text) {
  if (text.find('"') == std::string_view::npos) return fmt::format("\"{}\"", text);
  if (text.find('\'') == std::string_view::npos) return fmt::format("'{}'", text);
  // XPath 1.0 strings have no escapes: a text with both quote kinds is joined from pieces.
  std::string out = "concat(";
  std::size_t start = 0;
  while (true) {
    std::size_t q = text.find('\'', start);
    out += '\'';
    out.append(text.substr(start, q == std::string_view::npos ? std::string_view::npos : q - start));
    out += '\'';
    if (q == std::string_view::npos) break;
    out += ", \"'\", ";
    start = q + 1;
  }
  out += ", '')";
  return out;
}

std::string viewport_coordinate(const NormalizedPoint& p) { return fmt::format("viewport:({:.3f},{:.3f})", p.u, p.v); }

TargetDefinition TargetDefinition::from_tri_selector(const TriSelector& s) {
  TargetDefinition t;
  if (!core::is_blank(s.primary_selector)) {
    t.candidates.push_back({s.primary_selector, classify_primary_selector(s.primary_selector), kTriPrimary});
  }
  add_fallback(t, s.fallback_xpath, kTriFallback);
  if (s.semantic_anchor) {
    const SemanticAnchor& a = *s.semantic_anchor;
    const std::string_view tag = a.tag_name.empty() ? std::string_view("*") : std::string_view(a.tag_name);
    if (!a.text_content.empty()) {
      t.candidates.push_back({fmt::format("//{}[normalize-space()={}]", tag, xpath_string_literal(a.text_content)),
                              SelectorType::SemanticText, kTriAnchor});
    } else if (!a.aria_label.empty()) {
      t.candidates.push_back({fmt::format("//{}[@aria-label={}]", tag, xpath_string_literal(a.aria_label)),
                              SelectorType::AriaLabel, kTriAnchor});
    } else if (a.relative_pos) {
      t.candidates.push_back({viewport_coordinate(*a.relative_pos), SelectorType::Coordinate, kTriCoordinate});
    }
    t.tag_name = a.tag_name;
    if (!a.text_content.empty()) t.text_hint = a.text_content;
    if (!a.aria_label.empty()) t.aria_label = a.aria_label;
    t.semantic_anchor = a;
  }
  t.primary_selector = s.primary_selector;
  if (!s.fallback_xpath.empty()) t.fallback_xpath = s.fallback_xpath;
  t.confidence = s.primary_selector.empty() ? kTriTargetNoPrimary : kTriTarget;
  return t;
}

TargetDefinition TargetDefinition::from_selector_config(const SelectorConfig& c) {
  TargetDefinition t;
  if (!core::is_blank(c.primary)) {
    t.candidates.push_back({c.primary, classify_primary_selector(c.primary), kConfigPrimary});
  }
  if (c.fallback_xpath) add_fallback(t, *c.fallback_xpath, kConfigFallback);
  if (c.semantic_anchor && !core::is_blank(*c.semantic_anchor)) {
    t.candidates.push_back(
        {fmt::format("//*[normalize-space()={}]", xpath_string_literal(core::trim_white_space(*c.semantic_anchor))),
         SelectorType::SemanticText, kConfigAnchor});
  }
  t.primary_selector = c.primary;
  t.fallback_xpath = c.fallback_xpath;
  t.text_hint = c.semantic_anchor;
  t.confidence = kConfigTarget;
  return t;
}

SelectorConfig SelectorConfig::from_target(const TargetDefinition& t) {
  SelectorConfig c;
  c.primary = t.primary_selector;
  c.fallback_xpath = t.fallback_xpath;
  if (t.text_hint) {
    c.semantic_anchor = t.text_hint;
  } else if (t.semantic_anchor) {
    c.semantic_anchor = t.semantic_anchor->text_content;
  }
  return c;
}

}  // namespace brindlecrest::proto
