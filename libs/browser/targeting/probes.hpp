#pragma once

// The three page scripts through which target resolution looks at a live page, and the readers
// of their answers. Builders and readers never fail: a missing or mistyped member of an answer
// takes its default.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "proto/selector.hpp"

namespace brindlecrest::browser::targeting {

// Where a page without a window size (a hidden tab) is taken to be.
inline constexpr int kFallbackViewportWidth = 1920;
inline constexpr int kFallbackViewportHeight = 1080;

// Counts and judges the elements one selector matches (XPath, CSS with open shadow roots, or a
// viewport point), optionally inside the frame that `frame_context` names.
std::string candidate_probe_script(std::string_view selector, const std::optional<std::string>& frame_context);
// Looks for the elements a semantic anchor describes in the top document.
std::string anchor_probe_script(const proto::SemanticAnchor& anchor);
// Finds the selector's element in the top document again, scrolls it to the middle of the
// viewport and answers its center {x, y}, or null.
std::string center_probe_script(std::string_view selector);

// What the resolver reads from a candidate probe's answer.
struct CandidateReading {
  bool frame_missing = false;
  bool frame_cross_domain = false;
  bool found = false;
  std::uint64_t count = 0;
  bool visible = false;
  bool enabled = false;
  std::optional<proto::BoundingBox> box;
};
CandidateReading read_candidate(const core::json::Value& answer);

struct AnchorReading {
  bool found = false;
  std::uint64_t count = 0;
  bool visible = false;
  bool enabled = false;
  std::optional<proto::BoundingBox> box;
};
AnchorReading read_anchor(const core::json::Value& answer);

// No value gives no box; any value gives a box whose members are taken where they are numbers
// and 0 otherwise (so a "bbox" of null reads as four zeros).
std::optional<proto::BoundingBox> parse_bounding_box(const core::json::Value* bbox);

}  // namespace brindlecrest::browser::targeting
