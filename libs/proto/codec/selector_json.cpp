/*
 * Reads and writes selectors, anchors, points and boxes as JSON on top of the core::json
 * functions. The selector, anchor and point readers share checked_selector, which runs
 * check_finite on the decoded record. Those checks descend from selector to anchor to point, and
 * an absent part counts as finite. The bounding box takes its own path, which replaces unusable
 * coordinates with zero instead of failing.
 */
#include "proto/codec/selector_json.hpp"

#include "proto/codec/member_text.hpp"
#include "proto/record_tables_macro.hpp"

#include <cmath>

namespace brindlecrest::proto::codec {

namespace json = core::json;

namespace {

template <class T>
core::Result<T, json::JsonError> checked_selector(core::Result<T, json::JsonError> read) {
  if (!read) return read;
  if (auto ok = codec::check_finite(*read); !ok) return core::Err(std::move(ok).error());
  return read;
}

}  // namespace

// NaN has to be tested first: it compares false with zero, so the sign test alone would report it
// as "inf".
json::JsonError non_finite_f32(float f) {
  std::string found = "floating point `";
  found += std::isnan(f) ? "NaN" : (f < 0 ? "-inf" : "inf");
  found += '`';
  return json::JsonError{json::JsonErrorKind::Data, json::invalid_value(found, "f32"), 0, 0};
}

// A number such as 1e39 is finite as a double but lies above the largest 32-bit float, about
// 3.4e38, so as a float it is an infinity and is caught here. When both coordinates are bad, the
// error names u.
JsonResult check_finite(const NormalizedPoint& point) {
  if (!std::isfinite(point.u)) return core::Err(non_finite_f32(point.u));
  if (!std::isfinite(point.v)) return core::Err(non_finite_f32(point.v));
  return core::Ok;
}

JsonResult check_finite(const SemanticAnchor& anchor) {
  if (anchor.relative_pos) return check_finite(*anchor.relative_pos);
  return core::Ok;
}

JsonResult check_finite(const TriSelector& selector) {
  if (selector.semantic_anchor) return check_finite(*selector.semantic_anchor);
  return core::Ok;
}

JsonResult check_finite(const std::optional<TriSelector>& selector) {
  if (selector) return check_finite(*selector);
  return core::Ok;
}

core::Result<TriSelector, json::JsonError> tri_selector_from_value(const json::Value& value) {
  return checked_selector(json::from_value<TriSelector>(value));
}

core::Result<TriSelector, json::JsonError> tri_selector_from_text(std::string_view text) {
  return checked_selector(json::from_text<TriSelector>(text));
}

core::Result<SemanticAnchor, json::JsonError> semantic_anchor_from_value(const json::Value& value) {
  return checked_selector(json::from_value<SemanticAnchor>(value));
}

core::Result<NormalizedPoint, json::JsonError> normalized_point_from_value(const json::Value& value) {
  return checked_selector(json::from_value<NormalizedPoint>(value));
}

// Only a null pointer gives no box. Any other value gives one, even a JSON string, whose four
// coordinates all come out as 0.0. For {"x":5,"width":"a"} the box has x 5 and zeros elsewhere.
std::optional<BoundingBox> bounding_box_from_json(const json::Value* value) {
  if (value == nullptr) return std::nullopt;
  auto coordinate = [&](std::string_view key) {
    const json::Value* m = value->find(key);  // null for a value that is not an object
    // The literal must be a double, because both returns of the lambda have to deduce the same
    // type.
    if (m == nullptr) return 0.0;
    return m->as_f64().value_or(0.0);
  };
  return BoundingBox{coordinate("x"), coordinate("y"), coordinate("width"), coordinate("height")};
}

std::string tri_selector_to_json(const TriSelector& selector) { return json::write_text(selector); }

void append_tri_selector(std::string& out, const TriSelector& selector) { json::append_text(out, selector); }

void append_semantic_anchor_member(std::string& out, std::string_view key, const std::optional<SemanticAnchor>& anchor,
                                   bool first) {
  append_member(out, key, anchor, first);
}

void append_bounding_box_member(std::string& out, std::string_view key, const std::optional<BoundingBox>& box,
                                bool first) {
  append_member(out, key, box, first);
}

json::Value tri_selector_to_value(const TriSelector& selector) { return json::write_value(selector); }
json::Value semantic_anchor_to_value(const SemanticAnchor& anchor) { return json::write_value(anchor); }
json::Value normalized_point_to_value(const NormalizedPoint& point) { return json::write_value(point); }
json::Value bounding_box_to_value(const BoundingBox& box) { return json::write_value(box); }

}  // namespace brindlecrest::proto::codec
