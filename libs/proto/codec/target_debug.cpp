#include "proto/codec/target_debug.hpp"

#include "core/json/value.hpp"
#include "proto/text.hpp"

#include <fmt/format.h>

#include <array>
#include <optional>

namespace brindlecrest::proto::codec {

namespace {

std::string float_text(float f) {
  std::string out;
  core::json::append_f32(out, f);
  return out;
}

std::string optional_text(const std::optional<std::string>& s) {
  return s ? "Some(" + debug_quote(*s) + ")" : std::string("None");
}

}  // namespace

std::string debug_string(SelectorType type) {
  static constexpr std::array<std::string_view, 10> kNames = {
      "TestId", "StableId", "AriaLabel", "AriaRole", "SemanticText", "Name", "Css", "XPath", "Relative", "Coordinate"};
  auto i = static_cast<std::size_t>(type);
  return i < kNames.size() ? std::string(kNames[i]) : std::string("Unknown");
}

std::string debug_string(const SelectorCandidate& c) {
  return fmt::format("SelectorCandidate {{ selector: {}, selector_type: {}, confidence: {} }}", debug_quote(c.selector),
                     debug_string(c.selector_type), float_text(c.confidence));
}

std::string debug_string(const TargetDefinition& t) {
  std::string candidates = "[";
  for (std::size_t i = 0; i < t.candidates.size(); ++i) {
    if (i) candidates += ", ";
    candidates += debug_string(t.candidates[i]);
  }
  candidates += ']';
  return fmt::format(
      "TargetDefinition {{ primary_selector: {}, fallback_xpath: {}, semantic_anchor: {}, candidates: {}, "
      "semantic_role: {}, tag_name: {}, text_hint: {}, aria_label: {}, name: {}, id: {}, frame_context: {}, "
      "confidence: {} }}",
      debug_quote(t.primary_selector), optional_text(t.fallback_xpath),
      t.semantic_anchor ? "Some(" + proto::debug_string(*t.semantic_anchor) + ")" : std::string("None"), candidates,
      optional_text(t.semantic_role), debug_quote(t.tag_name), optional_text(t.text_hint), optional_text(t.aria_label),
      optional_text(t.name), optional_text(t.id), optional_text(t.frame_context), float_text(t.confidence));
}

}  // namespace brindlecrest::proto::codec
