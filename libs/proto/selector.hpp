#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brindlecrest::proto {

// A position on the viewport as fractions of its width and height. Held at 32-bit
// precision; values outside 0..1 are kept as given.
struct NormalizedPoint {
  float u = 0.0f;
  float v = 0.0f;
  friend bool operator==(const NormalizedPoint&, const NormalizedPoint&) = default;
};

// What a person would recognise an element by. Texts not captured are empty.
struct SemanticAnchor {
  std::string tag_name;
  std::string text_content;
  std::string aria_label;
  std::string aria_role;
  std::optional<NormalizedPoint> relative_pos;
  std::string nearby_label;
  friend bool operator==(const SemanticAnchor&, const SemanticAnchor&) = default;
};

// The three-tier description of an element as the recorder captured it.
struct TriSelector {
  std::string primary_selector;
  std::string fallback_xpath;
  std::optional<SemanticAnchor> semantic_anchor;
  friend bool operator==(const TriSelector&, const TriSelector&) = default;
};

// An element's rectangle in page pixels.
struct BoundingBox {
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
  friend bool operator==(const BoundingBox&, const BoundingBox&) = default;
};

// Diagnostic forms: the record's name, then each field with its value in declaration order,
// e.g. `NormalizedPoint { u: 0.5, v: 0.25 }`.
std::string debug_string(const NormalizedPoint& p);
std::string debug_string(const SemanticAnchor& a);
std::string debug_string(const TriSelector& s);

}  // namespace brindlecrest::proto
