#include "browser/targeting/target_repair.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "browser/cdp/cdp_client.hpp"
#include "browser/cdp/page.hpp"
#include "browser/targeting/probes.hpp"
#include "browser/targeting/target_resolver.hpp"
#include "core/text.hpp"

namespace brindlecrest::browser::targeting {

namespace {

using core::json::Value;
using proto::TargetRepairOutcome;

constexpr float kTagBonus = 0.05f;
constexpr float kTextBonus = 0.1f;
constexpr float kAriaBonus = 0.1f;

bool is_true(const Value& answer, std::string_view key) { return answer.get_bool(key) == true; }

bool non_empty(const std::optional<std::string>& s) { return s && !s->empty(); }

}  // namespace

std::optional<float> repair_score(const proto::TargetDefinition& target, const proto::SelectorCandidate& candidate,
                                  const Value& answer) {
  const Value* count = answer.find("count");
  if (!count || !count->is_integer() || count->as_i64() != 1) return std::nullopt;
  if (!is_true(answer, "isVisible") || !is_true(answer, "isEnabled")) return std::nullopt;
  float score = candidate.confidence;
  if (!target.tag_name.empty()) {
    if (auto tag = answer.get_string("tagName"); tag && core::equals_ignore_ascii_case(target.tag_name, *tag)) {
      score += kTagBonus;
    }
  }
  if (non_empty(target.text_hint)) {
    if (auto text = answer.get_string("innerText"); text && text->find(*target.text_hint) != std::string_view::npos) {
      score += kTextBonus;
    }
  }
  if (non_empty(target.aria_label)) {
    if (auto aria = answer.get_string("ariaLabel"); aria && *aria == *target.aria_label) score += kAriaBonus;
  }
  return std::min(score, kRepairScoreCap);
}

proto::TargetDefinition promote_candidate(const proto::TargetDefinition& target,
                                          const proto::SelectorCandidate& candidate, float score) {
  proto::TargetDefinition repaired = target;
  repaired.primary_selector = candidate.selector;
  repaired.confidence = score;
  const std::string& old = target.primary_selector;
  const bool listed = std::any_of(target.candidates.begin(), target.candidates.end(),
                                  [&](const proto::SelectorCandidate& c) { return c.selector == old; });
  if (!old.empty() && !listed) {
    repaired.candidates.push_back({old, proto::SelectorType::Css, kDemotedPrimaryConfidence});
  }
  return repaired;
}

boost::asio::awaitable<core::Result<TargetRepairOutcome, BrowserError>> repair_target(
    std::shared_ptr<cdp::CdpClient> client, const proto::TargetDefinition& target) {
  auto validated = co_await validate_target(client, target);
  if (!validated) co_return core::Err(std::move(validated).error());
  TargetRepairOutcome out;
  out.original_selector = target.primary_selector;
  out.diagnostics = std::move(validated->diagnostics);
  // Found through another candidate or the anchor, the primary itself is still broken: only
  // the primary's own match makes the target valid as it stands.
  const bool found = std::holds_alternative<proto::TargetValidationStatus::FoundUnique>(validated->status.value);
  const auto& matched = validated->matched_candidate;
  if (found && matched && matched->selector == target.primary_selector) {
    out.repaired_target = target;
    out.confidence = target.confidence;
    out.new_primary_selector = target.primary_selector;
    out.reasoning = std::string(kAlreadyValid);
    co_return out;
  }

  const proto::SelectorCandidate* best = nullptr;
  float best_score = 0.0f;
  for (const proto::SelectorCandidate& c : target.candidates) {
    if (c.selector == target.primary_selector) continue;
    std::string script = candidate_probe_script(c.selector, target.frame_context);
    auto answer = co_await cdp::evaluate(client, std::move(script));
    if (!answer) continue;
    const auto score = repair_score(target, c, *answer);
    if (score && *score > best_score) {
      best = &c;
      best_score = *score;
    }
  }
  if (best && best_score >= kRepairThreshold) {
    out.repaired = true;
    out.repaired_target = promote_candidate(target, *best, best_score);
    out.confidence = best_score;
    out.new_primary_selector = best->selector;
    out.reasoning = std::string(kRepairedReason);
    out.diagnostics.push_back(fmt::format("Repaired target: replaced broken primary '{}' with working fallback '{}' (confidence: {:.2f})",
                                          target.primary_selector, best->selector, best_score));
    co_return out;
  }
  out.reasoning = std::string(kNotRepairedReason);
  co_return out;
}

}  // namespace brindlecrest::browser::targeting
