/*
 * Turns a stored target into one element of the live page and, for a caller that acts on it, into
 * a point. validate_target probes an ordered list of selectors one at a time and stops at the
 * first that finds exactly one visible, enabled element; the semantic anchor is tried only when no
 * selector was accepted. A Judge gathers diagnostics and failed readings on the way, and its
 * finish() chooses the status when nothing was accepted. locate_target builds on that result: it
 * turns unusable statuses into errors, then asks the page for the element's center. resolve_target
 * passes on just the point.
 */
#include "browser/targeting/target_resolver.hpp"

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include "browser/cdp/cdp_client.hpp"
#include "browser/cdp/page.hpp"
#include "browser/targeting/page_script.hpp"
#include "browser/targeting/probes.hpp"
#include "core/log/log.hpp"
#include "proto/codec/target_debug.hpp"

namespace brindlecrest::browser::targeting {

namespace {

using proto::SelectorCandidate;
using proto::SelectorType;
using proto::TargetValidationResult;
using proto::TargetValidationStatus;
namespace log = core::log;

// Confidences for candidates that are built here instead of being listed in the target. The code
// below never compares them: probing follows list order, and the first usable match wins whatever
// its confidence.
constexpr float kProbePrimary = 0.85f;
constexpr float kProbeFallback = 0.65f;
constexpr float kAnchorAccepted = 0.75f;
constexpr float kAnchorAmbiguous = 0.6f;

// The Judge stores one of these four texts as its rejection, so they reach callers as the
// FoundNotInteractable reason and in locate_target's error message.
constexpr std::string_view kHidden = "Element matches selector but is hidden (display:none, visibility:hidden, or zero size)";
constexpr std::string_view kDisabled = "Element matches selector but is disabled";
constexpr std::string_view kAnchorHidden = "Semantic anchor matched element but it is hidden";
constexpr std::string_view kAnchorDisabled = "Semantic anchor matched element but it is disabled";

// substr clamps to the string's length, so a string shorter than the prefix compares unequal
// instead of throwing.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The resolver's own classification of the primary selector: the model's, plus the viewport
// and coordinate point forms.
SelectorType classify_for_probe(std::string_view s) {
  const SelectorType t = proto::classify_primary_selector(s);
  // Only a Css verdict is overridden. A selector the model already gave another type keeps that
  // type, whatever it starts with.
  if (t == SelectorType::Css && (starts_with(s, "viewport:") || starts_with(s, "coord:"))) {
    return SelectorType::Coordinate;
  }
  return t;
}

// Compares the selector text alone; type and confidence play no part.
bool listed(const std::vector<SelectorCandidate>& list, std::string_view selector) {
  for (const auto& c : list) {
    if (c.selector == selector) return true;
  }
  return false;
}

// Builds the probe order: primary, listed candidates, fallback XPath. Primary "#a", candidate "#b"
// and fallback "//c" give "#a", "#b", "//c". A primary that is already listed is not moved to the
// front: candidates "#b", "#a" are probed in that order, and the listed entry keeps its own type
// and confidence.
std::vector<SelectorCandidate> probe_list(const proto::TargetDefinition& target) {
  std::vector<SelectorCandidate> list = target.candidates;
  const std::string& primary = target.primary_selector;
  if (!primary.empty() && !listed(list, primary)) {
    list.insert(list.begin(), SelectorCandidate{primary, classify_for_probe(primary), kProbePrimary});
  }
  // Checked after the primary was inserted, so a fallback equal to the primary is not probed a
  // second time.
  if (target.fallback_xpath && !target.fallback_xpath->empty() && !listed(list, *target.fallback_xpath)) {
    list.push_back(SelectorCandidate{*target.fallback_xpath, SelectorType::XPath, kProbeFallback});
  }
  return list;
}

// The candidate a matched anchor stands for. XPath literals go through the XPath quoting, so a
// text holding quotes still gives an expression that finds the element.
SelectorCandidate text_candidate(const proto::SemanticAnchor& a, float confidence) {
  const std::string_view tag = a.tag_name.empty() ? std::string_view("*") : std::string_view(a.tag_name);
  return {fmt::format("//{}[normalize-space()={}]", tag, proto::xpath_string_literal(a.text_content)),
          SelectorType::SemanticText, confidence};
}

// Rebuilds a selector from the anchor's own fields, not from the probe's reading. Text is
// preferred, then the ARIA label, and the recorded position is used when both are empty. An anchor
// without a position gets a default NormalizedPoint.
SelectorCandidate accepted_anchor_candidate(const proto::SemanticAnchor& a) {
  if (!a.text_content.empty()) return text_candidate(a, kAnchorAccepted);
  const std::string_view tag = a.tag_name.empty() ? std::string_view("*") : std::string_view(a.tag_name);
  if (!a.aria_label.empty()) {
    return {fmt::format("//{}[@aria-label={}]", tag, proto::xpath_string_literal(a.aria_label)),
            SelectorType::AriaLabel, kAnchorAccepted};
  }
  return {proto::viewport_coordinate(a.relative_pos.value_or(proto::NormalizedPoint{})), SelectorType::Coordinate,
          kAnchorAccepted};
}

// The working state of one validation.
struct Judge {
  // Moved out by unique() and finish(), so a Judge is spent once either has run.
  std::vector<std::string> diagnostics;
  // The first candidate that matched several elements, with its count. Later ones do not replace
  // it, so the report names the one that came earliest in the probe order.
  std::optional<std::pair<SelectorCandidate, std::uint64_t>> ambiguous;
  // The last reason a single match was refused; unlike the ambiguity, each new one overwrites the
  // one before.
  std::optional<std::string> rejection;

  // Sets visible and enabled without looking, so callers must have checked the reading first. The
  // diagnostics of candidates that failed earlier travel with the success.
  TargetValidationResult unique(std::optional<SelectorCandidate> matched, std::optional<proto::BoundingBox> box) {
    TargetValidationResult r;
    r.status.value = TargetValidationStatus::FoundUnique{box, true};
    r.matched_candidate = std::move(matched);
    r.match_count = 1;
    r.is_visible = true;
    r.is_enabled = true;
    r.bounding_box = box;
    r.diagnostics = std::move(diagnostics);
    return r;
  }

  // Ambiguity outranks a rejection, and a rejection outranks not found. If one selector finds a
  // single hidden element and the next finds 3, the status is FoundMultiple with 3, and the hidden
  // element shows only in the diagnostics. A rejection always stands for a count of 1, because
  // both methods that set it have ruled out other counts; it leaves matched_candidate empty.
  TargetValidationResult finish() {
    TargetValidationResult r;
    if (ambiguous) {
      r.status.value = TargetValidationStatus::FoundMultiple{ambiguous->second};
      r.matched_candidate = ambiguous->first;
      r.match_count = ambiguous->second;
    } else if (rejection) {
      r.status.value = TargetValidationStatus::FoundNotInteractable{*rejection};
      r.match_count = 1;
    } else {
      r.status.value = TargetValidationStatus::NotFound{};
    }
    r.diagnostics = std::move(diagnostics);
    return r;
  }

  // Notes one candidate's reading; the accepted result when the candidate is the element.
  std::optional<TargetValidationResult> candidate(const SelectorCandidate& c, const CandidateReading& reading) {
    if (reading.count == 0) {
      diagnostics.push_back(fmt::format("Candidate '{}': 0 matches", c.selector));
    } else if (reading.count == 1) {
      if (!reading.visible || !reading.enabled) {
        // Hidden is tested first, so an element that is both hidden and disabled is reported as
        // hidden.
        rejection = std::string(!reading.visible ? kHidden : kDisabled);
        diagnostics.push_back(fmt::format("Candidate '{}': {}", c.selector, *rejection));
      } else {
        return unique(c, reading.box);
      }
    } else {
      diagnostics.push_back(fmt::format("Candidate '{}': ambiguous ({} matches)", c.selector, reading.count));
      if (!ambiguous) ambiguous.emplace(c, reading.count);
    }
    return std::nullopt;
  }

  // Judges the anchor's reading by the same rules as a selector's, except that an anchor that
  // finds nothing leaves no diagnostic. An empty result tells validate_target to go on to
  // finish().
  std::optional<TargetValidationResult> anchor(const proto::SemanticAnchor& a, const AnchorReading& reading) {
    if (!reading.found || reading.count == 0) return std::nullopt;
    if (reading.count >= 2) {
      diagnostics.push_back(fmt::format("Semantic anchor ambiguous ({} matches)", reading.count));
      // An ambiguity already noted for a selector stays the reported one; the anchor's is used
      // only if there was none.
      if (!ambiguous) ambiguous.emplace(text_candidate(a, kAnchorAmbiguous), reading.count);
      return std::nullopt;
    }
    if (!reading.visible || !reading.enabled) {
      rejection = std::string(!reading.visible ? kAnchorHidden : kAnchorDisabled);
      diagnostics.push_back(*rejection);
      return std::nullopt;
    }
    // Must come before unique(), which moves the diagnostics into the result; a line added
    // afterwards would be lost.
    diagnostics.push_back("Recovered match via Semantic Anchor fallback");
    return unique(accepted_anchor_candidate(a), reading.box);
  }
};

// Starts from a fresh result, so diagnostics the Judge gathered for earlier candidates are not
// carried over.
TargetValidationResult frame_mismatch(const proto::TargetDefinition& target, bool missing) {
  const std::string fc = target.frame_context.value_or(std::string());
  TargetValidationResult r;
  if (missing) {
    r.status.value = TargetValidationStatus::ContextMismatch{fmt::format("Frame context '{}'", fc),
                                                              "IFrame not found in page DOM"};
    r.diagnostics.push_back(fmt::format("Frame context '{}' not found in active page DOM", fc));
  } else {
    r.status.value = TargetValidationStatus::ContextMismatch{
        fmt::format("Frame context '{}' accessible", fc),
        "IFrame contentDocument restricted due to cross-origin security policy"};
    r.diagnostics.push_back(fmt::format("IFrame '{}' contentDocument inaccessible (cross-origin)", fc));
  }
  return r;
}

void log_candidate(const SelectorCandidate& c, const CandidateReading& r) {
  log::debug(kResolverLogTarget, "Evaluated selector candidate",
             {{"candidate", c.selector}, {"count", r.count}, {"is_visible", r.visible}, {"is_enabled", r.enabled}});
}

// Two parts "a" and "b" give "a; b"; an empty list gives an empty string.
std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += "; ";
    out += parts[i];
  }
  return out;
}

// The resolver's failure for a validation that gave no usable element; none for a usable one.
std::optional<BrowserError> unusable(const proto::TargetDefinition& target, const TargetValidationResult& v) {
  const std::string& primary = target.primary_selector;
  // The statuses handled here share one error kind and differ only in their text, so a caller
  // cannot tell them apart by kind.
  return std::visit(
      [&](const auto& s) -> std::optional<BrowserError> {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, TargetValidationStatus::NotFound>) {
          return BrowserError::target_not_found(fmt::format(
              "Target element not found on page: primary '{}' (diagnostics: {})", primary, join(v.diagnostics)));
        } else if constexpr (std::is_same_v<S, TargetValidationStatus::FoundMultiple>) {
          log::warn(kResolverLogTarget, "Target ambiguous",
                    {{"target", proto::codec::debug_string(target)}, {"count", s.match_count}});
          return BrowserError::target_not_found(fmt::format("Target is ambiguous: found {} matching elements for '{}' ({})",
                                                            s.match_count, js_string_literal(primary),
                                                            join(v.diagnostics)));
        } else if constexpr (std::is_same_v<S, TargetValidationStatus::FoundNotInteractable>) {
          log::warn(kResolverLogTarget, "Target not interactable",
                    {{"target", proto::codec::debug_string(target)}, {"reason", s.reason}});
          return BrowserError::target_not_found("Target element is not interactable: " + s.reason);
        } else if constexpr (std::is_same_v<S, TargetValidationStatus::ContextMismatch>) {
          return BrowserError::target_not_found(
              fmt::format("Target context mismatch: expected '{}', got '{}'", s.expected, s.actual));
        } else {
          // This last branch takes the statuses not named above, FoundUnique among them. A missing
          // box counts as a failure because locate_target dereferences the box without a check of
          // its own.
          if (!s.bounding_box) return BrowserError::target_not_found("Target found but bounding box is missing");
          return std::nullopt;
        }
      },
      v.status.value);
}

// Both coordinates must be numbers; half a point counts as none, and the caller then uses the
// center of the box.
std::optional<Point> read_point(const core::json::Value& answer) {
  const core::json::Value* x = answer.find("x");
  const core::json::Value* y = answer.find("y");
  if (!x || !y || !x->is_number() || !y->is_number()) return std::nullopt;
  return Point{*x->as_f64(), *y->as_f64()};
}

}  // namespace

// The coroutine holds the target by reference across its suspensions, so the caller must keep it
// alive until the result has arrived.
boost::asio::awaitable<core::Result<TargetValidationResult, BrowserError>> validate_target(
    std::shared_ptr<cdp::CdpClient> client, const proto::TargetDefinition& target) {
  const std::vector<SelectorCandidate> list = probe_list(target);
  Judge judge;
  // Each probe is awaited before the next is sent. The first accepted candidate therefore ends the
  // search, and those after it are never evaluated.
  for (const SelectorCandidate& c : list) {
    std::string script = candidate_probe_script(c.selector, target.frame_context);
    auto answer = co_await cdp::evaluate(client, std::move(script));
    if (!answer) {
      // A failed evaluation costs only this candidate and leaves the ambiguity and the rejection
      // as they were. If every probe fails and there is no anchor, the status is NotFound, with
      // the errors in its diagnostics.
      judge.diagnostics.push_back(fmt::format("Evaluation error for '{}': {}", c.selector, answer.error().display()));
      continue;
    }
    const CandidateReading reading = read_candidate(*answer);
    // The frame belongs to the target and is the same for each candidate, so trying more selectors
    // could not help. This returns at once and skips the anchor too.
    if (reading.frame_missing || reading.frame_cross_domain) co_return frame_mismatch(target, reading.frame_missing);
    log_candidate(c, reading);
    if (auto accepted = judge.candidate(c, reading)) co_return std::move(*accepted);
  }
  // The anchor can still rescue a target whose selectors were ambiguous: a selector with 3 matches
  // followed by an anchor with one usable match ends as FoundUnique.
  if (target.semantic_anchor) {
    std::string script = anchor_probe_script(*target.semantic_anchor);
    auto answer = co_await cdp::evaluate(client, std::move(script));
    if (answer) {
      if (auto accepted = judge.anchor(*target.semantic_anchor, read_anchor(*answer))) co_return std::move(*accepted);
    }
  }
  co_return judge.finish();
}

std::optional<proto::TargetFallback> fallback_of(const proto::TargetDefinition& target,
                                                 const TargetValidationResult& validation) {
  if (!validation.matched_candidate) return std::nullopt;
  const SelectorCandidate& c = *validation.matched_candidate;
  // Compared by text before the box or type is looked at, so a coordinate given as the primary
  // counts as named by the target, although it is a point.
  if (c.selector == target.primary_selector) return std::nullopt;
  if (target.fallback_xpath && c.selector == *target.fallback_xpath) return std::nullopt;
  // A visible element has a size: a box of none is a point, also when the anchor probe fell
  // back to its recorded position under the anchor's text or label.
  if (validation.bounding_box && validation.bounding_box->width == 0 && validation.bounding_box->height == 0) {
    return proto::TargetFallback::RecordedPoint;
  }
  switch (c.selector_type) {
    case SelectorType::Coordinate:
      return proto::TargetFallback::RecordedPoint;
    case SelectorType::SemanticText:
    case SelectorType::AriaLabel:
    case SelectorType::AriaRole:
      return proto::TargetFallback::Anchor;
    default:
      return std::nullopt;
  }
}

boost::asio::awaitable<core::Result<Located, BrowserError>> locate_target(std::shared_ptr<cdp::CdpClient> client,
                                                                          const proto::TargetDefinition& target) {
  auto validated = co_await validate_target(client, target);
  if (!validated) co_return core::Err(std::move(validated).error());
  const TargetValidationResult& v = *validated;
  if (auto failure = unusable(target, v)) co_return core::Err(std::move(*failure));
  const std::optional<proto::TargetFallback> fallback = fallback_of(target, v);
  // unusable() checked the box inside the status, while this reads the one beside it. unique()
  // sets both from the same value, and this line depends on that.
  const proto::BoundingBox box = *v.bounding_box;
  // A box at x 90, y 190 with width and height 20 gives the point 100, 200.
  const Point center{box.x + box.width * 0.5, box.y + box.height * 0.5};
  // A coordinate stands for a point, not for an element that a selector could find again, so the
  // center of the box is the answer.
  if (!v.matched_candidate || v.matched_candidate->selector_type == SelectorType::Coordinate) {
    co_return Located{center, fallback};
  }
  // The box was measured before the element is scrolled to the middle of the viewport, so the
  // point this script returns is preferred to the center of the box.
  std::string script = center_probe_script(v.matched_candidate->selector);
  auto answer = co_await cdp::evaluate(client, std::move(script));
  // The element was already accepted, so a failed center script falls back to the box instead of
  // failing the call. An answer without usable coordinates does the same.
  if (!answer) co_return Located{center, fallback};
  co_return Located{read_point(*answer).value_or(center), fallback};
}

boost::asio::awaitable<core::Result<Point, BrowserError>> resolve_target(std::shared_ptr<cdp::CdpClient> client,
                                                                         const proto::TargetDefinition& target) {
  auto located = co_await locate_target(std::move(client), target);
  if (!located) co_return core::Err(std::move(located).error());
  co_return located->point;
}

}  // namespace brindlecrest::browser::targeting
