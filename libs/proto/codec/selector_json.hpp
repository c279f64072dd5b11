#pragma once

// JSON forms of the element-finding records: selector triples, semantic anchors, points on the
// viewport and element boxes. They travel nested inside actions, steps and targets; the entry
// points here are for the places that handle one on its own (inspector replies, the resolver's
// page answer) and for the other codecs of this folder.

#include "core/json/errors.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"
#include "proto/selector.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace brindlecrest::proto::codec {

using JsonResult = core::Result<void, core::json::JsonError>;

// Readers: the object form or the array form; unknown keys are skipped; a point coordinate
// that does not fit a 32-bit float is refused rather than held as an infinity, which no writer
// could put back.
core::Result<TriSelector, core::json::JsonError> tri_selector_from_value(const core::json::Value& value);
core::Result<TriSelector, core::json::JsonError> tri_selector_from_text(std::string_view text);
core::Result<SemanticAnchor, core::json::JsonError> semantic_anchor_from_value(const core::json::Value& value);
core::Result<NormalizedPoint, core::json::JsonError> normalized_point_from_value(const core::json::Value& value);

// The page's "bbox" answer: never fails; a coordinate that is missing or not a number is 0.0,
// and no value at all gives no box.
std::optional<BoundingBox> bounding_box_from_json(const core::json::Value* value);

// Compact text: every key in declaration order, absent nested records as null.
std::string tri_selector_to_json(const TriSelector& selector);
void append_tri_selector(std::string& out, const TriSelector& selector);
// One member of an object under construction: a comma unless `first`, the key, then the
// record or null.
void append_semantic_anchor_member(std::string& out, std::string_view key, const std::optional<SemanticAnchor>& anchor,
                                   bool first);
void append_bounding_box_member(std::string& out, std::string_view key, const std::optional<BoundingBox>& box,
                                bool first);

// JSON values: every key set, absent nested records null, points widened to 64 bits.
core::json::Value tri_selector_to_value(const TriSelector& selector);
core::json::Value semantic_anchor_to_value(const SemanticAnchor& anchor);
core::json::Value normalized_point_to_value(const NormalizedPoint& point);
core::json::Value bounding_box_to_value(const BoundingBox& box);

// The finite-number check behind the readers, for the codecs that nest these records.
JsonResult check_finite(const NormalizedPoint& point);
JsonResult check_finite(const SemanticAnchor& anchor);
JsonResult check_finite(const TriSelector& selector);
JsonResult check_finite(const std::optional<TriSelector>& selector);
// The invalid-value error for a 32-bit float that is not finite.
core::json::JsonError non_finite_f32(float f);

}  // namespace brindlecrest::proto::codec
