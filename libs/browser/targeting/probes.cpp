#include "browser/targeting/probes.hpp"

#include <string>

#include "browser/targeting/page_script.hpp"

namespace brindlecrest::browser::targeting {

namespace detail {
extern const unsigned char kCandidateProbeBytes[];
extern const std::size_t kCandidateProbeSize;
extern const unsigned char kAnchorProbeBytes[];
extern const std::size_t kAnchorProbeSize;
extern const unsigned char kCenterProbeBytes[];
extern const std::size_t kCenterProbeSize;
}  // namespace detail

namespace {

using core::json::Value;

const std::string kWidth = std::to_string(kFallbackViewportWidth);
const std::string kHeight = std::to_string(kFallbackViewportHeight);

std::string number_text(double d) {
  std::string out;
  core::json::append_f64(out, d);
  return out;
}

std::optional<bool> bool_member(const Value& v, std::string_view key) {
  const Value* m = v.find(key);
  return m ? m->as_bool() : std::nullopt;
}

// A member that is a non-negative integer, or 0 for any other present value; none when absent.
std::optional<std::uint64_t> count_member(const Value& v) {
  const Value* m = v.find("count");
  if (!m) return std::nullopt;
  if (m->is_u64()) return m->u64_value();
  if (m->is_i64() && m->i64_value() >= 0) return static_cast<std::uint64_t>(m->i64_value());
  // An integral number written with a fraction (2.0) counts as that integer.
  if (m->is_f64()) {
    const double d = m->f64_value();
    if (d >= 0 && d == static_cast<double>(static_cast<std::uint64_t>(d)) && d < 1.8e19)
      return static_cast<std::uint64_t>(d);
  }
  return 0;
}

double number_or_zero(const Value& v, std::string_view key) {
  const Value* m = v.find(key);
  if (!m) return 0.0;
  return m->as_f64().value_or(0.0);
}

}  // namespace

std::string candidate_probe_script(std::string_view selector, const std::optional<std::string>& frame_context) {
  static const std::string_view kScript = embedded_text(detail::kCandidateProbeBytes, detail::kCandidateProbeSize);
  const std::string sel = js_string_literal(selector);
  const std::string frame = js_string_literal(frame_context.value_or(std::string()));
  return fill_script(kScript, {{"__SELECTOR__", sel},
                               {"__FRAME_CONTEXT__", frame},
                               {"__FALLBACK_WIDTH__", kWidth},
                               {"__FALLBACK_HEIGHT__", kHeight},
                               {"__LOOKUP__", lookup_fragment()}});
}

std::string anchor_probe_script(const proto::SemanticAnchor& anchor) {
  static const std::string_view kScript = embedded_text(detail::kAnchorProbeBytes, detail::kAnchorProbeSize);
  const std::string tag = js_string_literal(anchor.tag_name);
  const std::string text = js_string_literal(anchor.text_content);
  const std::string aria = js_string_literal(anchor.aria_label);
  const std::string u = anchor.relative_pos ? number_text(anchor.relative_pos->u) : "null";
  const std::string v = anchor.relative_pos ? number_text(anchor.relative_pos->v) : "null";
  return fill_script(kScript, {{"__TAG__", tag},
                               {"__TEXT__", text},
                               {"__ARIA__", aria},
                               {"__REL_U__", u},
                               {"__REL_V__", v},
                               {"__FALLBACK_WIDTH__", kWidth},
                               {"__FALLBACK_HEIGHT__", kHeight}});
}

std::string center_probe_script(std::string_view selector) {
  static const std::string_view kScript = embedded_text(detail::kCenterProbeBytes, detail::kCenterProbeSize);
  const std::string cand = js_string_literal(selector);
  return fill_script(kScript, {{"__CAND__", cand}, {"__LOOKUP__", lookup_fragment()}});
}

std::optional<proto::BoundingBox> parse_bounding_box(const Value* bbox) {
  if (!bbox) return std::nullopt;
  return proto::BoundingBox{number_or_zero(*bbox, "x"), number_or_zero(*bbox, "y"), number_or_zero(*bbox, "width"),
                            number_or_zero(*bbox, "height")};
}

CandidateReading read_candidate(const Value& answer) {
  CandidateReading r;
  r.frame_missing = bool_member(answer, "frameMissing") == true;
  r.frame_cross_domain = bool_member(answer, "frameCrossDomain") == true;
  r.found = bool_member(answer, "found").value_or(false);
  r.count = count_member(answer).value_or(r.found ? 1 : 0);
  r.visible = bool_member(answer, "isVisible").value_or(r.found);
  r.enabled = bool_member(answer, "isEnabled").value_or(r.found);
  if (const Value* bbox = answer.find("bbox")) {
    r.box = parse_bounding_box(bbox);
  } else if (r.found) {
    const double w = number_or_zero(answer, "width");
    const double h = number_or_zero(answer, "height");
    r.box = proto::BoundingBox{number_or_zero(answer, "x") - w / 2, number_or_zero(answer, "y") - h / 2, w, h};
  }
  return r;
}

AnchorReading read_anchor(const Value& answer) {
  AnchorReading r;
  r.found = bool_member(answer, "found").value_or(false);
  r.count = count_member(answer).value_or(0);
  r.visible = bool_member(answer, "isVisible").value_or(false);
  r.enabled = bool_member(answer, "isEnabled").value_or(false);
  r.box = parse_bounding_box(answer.find("bbox"));
  return r;
}

}  // namespace brindlecrest::browser::targeting
