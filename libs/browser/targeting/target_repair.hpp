#pragma once

// Repairing a target whose primary selector no longer finds its element: the target's other
// candidates are tried on the live page, scored with the target's hints, and the best one that
// finds exactly one usable element becomes the new primary. Nothing is stored.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "browser/browser_error.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"
#include "proto/target.hpp"

namespace brindlecrest::browser::cdp {
class CdpClient;
}

namespace brindlecrest::browser::targeting {

inline constexpr float kRepairThreshold = 0.70f;
inline constexpr float kRepairScoreCap = 0.99f;
inline constexpr float kDemotedPrimaryConfidence = 0.3f;

inline constexpr std::string_view kAlreadyValid = "Target primary selector is already valid and unique on page";
inline constexpr std::string_view kRepairedReason = "Found unique working candidate with high context match";
inline constexpr std::string_view kNotRepairedReason =
    "No fallback candidate satisfied uniqueness, interactability, and confidence threshold (>= 0.70)";

// The candidate's score from its probe answer, in 32-bit arithmetic: its own confidence plus the
// tag, text and ARIA bonuses, capped. None when the answer is not exactly one visible, enabled
// element.
std::optional<float> repair_score(const proto::TargetDefinition& target, const proto::SelectorCandidate& candidate,
                                  const core::json::Value& answer);

// The target with `candidate` as its primary at `score`; the old primary is kept as a weak CSS
// candidate at the end unless it was empty or already listed.
proto::TargetDefinition promote_candidate(const proto::TargetDefinition& target,
                                          const proto::SelectorCandidate& candidate, float score);

// Validates the target and, unless its primary selector itself finds the element uniquely,
// probes its candidates one after another. Only the validation's failure is an error; a probe
// that fails skips its candidate.
boost::asio::awaitable<core::Result<proto::TargetRepairOutcome, BrowserError>> repair_target(
    std::shared_ptr<cdp::CdpClient> client, const proto::TargetDefinition& target);

}  // namespace brindlecrest::browser::targeting
