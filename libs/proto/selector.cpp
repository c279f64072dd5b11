#include "proto/selector.hpp"

#include <fmt/format.h>

#include "core/json/value.hpp"
#include "proto/text.hpp"

namespace brindlecrest::proto {
namespace {

std::string float_text(float f) {
  std::string out;
  core::json::append_f32(out, f);
  return out;
}

}  // namespace

std::string debug_string(const NormalizedPoint& p) {
  return fmt::format("NormalizedPoint {{ u: {}, v: {} }}", float_text(p.u), float_text(p.v));
}

std::string debug_string(const SemanticAnchor& a) {
  return fmt::format(
      "SemanticAnchor {{ tag_name: {}, text_content: {}, aria_label: {}, aria_role: {}, "
      "relative_pos: {}, nearby_label: {} }}",
      debug_quote(a.tag_name), debug_quote(a.text_content), debug_quote(a.aria_label), debug_quote(a.aria_role),
      a.relative_pos ? "Some(" + debug_string(*a.relative_pos) + ")" : std::string("None"),
      debug_quote(a.nearby_label));
}

std::string debug_string(const TriSelector& s) {
  return fmt::format("TriSelector {{ primary_selector: {}, fallback_xpath: {}, semantic_anchor: {} }}",
                     debug_quote(s.primary_selector), debug_quote(s.fallback_xpath),
                     s.semantic_anchor ? "Some(" + debug_string(*s.semantic_anchor) + ")" : std::string("None"));
}

}  // namespace brindlecrest::proto
