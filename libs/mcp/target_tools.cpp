/*
 * Turns an element target given as JSON into a TargetDefinition, then either promotes another of
 * its selectors or searches for it on the profile's page. Both tools check profile id, presence of
 * the target and its format in that order, so the first failure is the one reported. Repair works
 * from its arguments alone and contacts no browser. Validation shares one CallLimit between the
 * outer call and the coroutine inside it, and has to pass session, fence and page judgement before
 * it searches.
 */
#include "mcp/target_tools.hpp"

#include <fmt/format.h>

#include <cmath>

#include "browser/targeting/target_resolver.hpp"
#include "core/json/record.hpp"
#include "mcp/args.hpp"
#include "mcp/call_limit.hpp"
#include "mcp/page_session.hpp"
#include "proto/codec/target_json.hpp"
#include "proto/record_tables.hpp"

namespace brindlecrest::mcp::tools {

namespace json = core::json;

namespace {
// Inclusive: a candidate at exactly 0.70f qualifies. The "reasoning" text of an unrepaired target
// spells the number out, so the two change together.
constexpr float kRepairThreshold = 0.70f;
}

// The full definition is tried first and its parse error is dropped; when both forms fail, the
// message comes from the selector form.
core::Result<proto::TargetDefinition, ToolFailure> target_from_argument(const json::Value& value) {
  if (auto t = proto::codec::target_definition_from_value(value)) return std::move(*t);
  auto config = json::from_value<proto::SelectorConfig>(value);
  if (!config) return fail("Invalid target format: " + config.error().display());
  return proto::TargetDefinition::from_selector_config(*config);
}

// Whether the primary still matches anything is not checked here. Finding no candidate to promote
// is a normal answer with "repaired" false and the target as it was read, not a ToolFailure.
ToolOutcome target_repair(const json::Object& args) {
  auto profile = required_id(args, "profile_id");
  if (!profile) return core::Err(profile.error());
  auto value = required_value(args, "target");
  if (!value) return core::Err(value.error());
  auto target = target_from_argument(**value);
  if (!target) return core::Err(target.error());
  const std::string original = target->primary_selector;
  const proto::SelectorCandidate* best = nullptr;
  for (const auto& c : target->candidates) {
    // NaN compares false with the threshold and would slip past it, and an infinity would beat
    // every real score, hence the finite check.
    if (c.selector == original || !std::isfinite(c.confidence) || c.confidence < kRepairThreshold) continue;
    // Strictly greater, so the earlier of two equals stays: 0.8, 0.9, 0.9 picks the second.
    if (!best || c.confidence > best->confidence) best = &c;
  }
  json::Value outcome;
  if (!best) {
    outcome = json::Value::object({{"repaired", false},
                                   {"repaired_target", proto::codec::target_definition_to_value(*target)},
                                   {"confidence", target->confidence},
                                   {"original_selector", original},
                                   {"new_primary_selector", nullptr},
                                   {"reasoning", "No candidate selector available with confidence >= 0.70"},
                                   {"diagnostics", json::Value::array({"No suitable alternative candidates found"})}});
  } else {
    const proto::SelectorCandidate chosen = *best;
    proto::TargetDefinition repaired = *target;
    repaired.primary_selector = chosen.selector;
    repaired.confidence = chosen.confidence;
    bool listed = false;
    for (const auto& c : target->candidates) listed = listed || c.selector == original;
    // The old primary stays on as a candidate at 0.30, below the threshold, so a later repair
    // cannot promote it at that score. Primary "#a" with candidate "#b" at 0.9 becomes primary
    // "#b" with candidates "#b" and "#a"; repairing that again finds nothing. One already listed
    // keeps its own confidence.
    if (!original.empty() && !listed)
      repaired.candidates.push_back(proto::SelectorCandidate{original, proto::SelectorType::Css, 0.30f});
    outcome = json::Value::object(
        {{"repaired", true},
         {"repaired_target", proto::codec::target_definition_to_value(repaired)},
         {"confidence", chosen.confidence},
         {"original_selector", original},
         {"new_primary_selector", chosen.selector},
         {"reasoning", fmt::format("Promoted resilient candidate selector '{}' with confidence {:.2f}", chosen.selector,
                                   static_cast<double>(chosen.confidence))},
         {"diagnostics", json::Value::array({"Replaced failing primary with candidate: " + chosen.selector})}});
  }
  return answer(json::Value::object({{"profile_id", *profile}, {"repair_outcome", std::move(outcome)}}));
}

namespace {

// Parameters are taken by value because the coroutine frame must own them across suspensions. Each
// waiting_for comes before the wait it describes, so that a call ended by its limit can tell what
// it was waiting for.
boost::asio::awaitable<ToolOutcome> validate_within(std::shared_ptr<CallLimit> call, std::filesystem::path data_dir,
                                                    std::string profile, proto::TargetDefinition target) {
  // Checked on the page itself: what is reported found was found there.
  call->waiting_for("the browser's DevTools port");
  auto opening = page_session(std::move(data_dir), profile, false);
  auto session = co_await std::move(opening);
  if (!session) co_return core::Err(session.error());
  call->on_page(*session);
  // Nothing of a page the assistant may not open is read, not even whether a target is on it.
  call->waiting_for("the browser to tell where the page is");
  auto watching = (*session)->fence();
  auto fence = co_await std::move(watching);
  if (!fence) co_return core::Err(fence.error());
  auto judging = judge_page(*fence, profile);
  // The sense is reversed from the Results above: a value here is the refusal, and an empty one
  // lets the call go on.
  if (auto refused = co_await std::move(judging)) co_return fail(*refused);
  // A ref names an element of the last snapshot the assistant was given.
  if (is_element_ref(target.primary_selector)) {
    auto named = (*session)->element(target.primary_selector);
    if (!named) co_return core::Err(named.error());
    // This replaces the whole target, so candidates or a confidence passed along with the ref play
    // no part in the search.
    target = proto::TargetDefinition::from_selector_config(*named);
  }
  call->waiting_for("the page to be searched for the target");
  auto aw = browser::targeting::validate_target((*session)->page().client, target);
  auto result = co_await std::move(aw);
  // Only a check that could not be carried out fails here; a target that is absent from the page
  // is a result with its own status.
  if (!result)
    co_return fail("Failed to check the target on the page of profile '" + profile + "': " + result.error().display());
  co_return answer_untrusted(
      json::Value::object(
          {{"profile_id", profile}, {"validation", proto::codec::target_validation_result_to_value(*result)}}),
      "page of profile " + profile);
}

}  // namespace

// Whatever can be refused from the arguments alone is refused before the CallLimit exists and
// before a browser is contacted.
boost::asio::awaitable<ToolOutcome> target_validate(json::Value arguments, std::filesystem::path data_dir) {
  auto args = args_object(arguments);
  if (!args) co_return core::Err(args.error());
  auto profile = required_id(**args, "profile_id");
  if (!profile) co_return core::Err(profile.error());
  auto value = required_value(**args, "target");
  if (!value) co_return core::Err(value.error());
  auto target = target_from_argument(**value);
  if (!target) co_return core::Err(target.error());
  auto call = std::make_shared<CallLimit>(kPageReachTime);
  // The profile is copied, not moved, into the coroutine: within takes it in the same expression,
  // and the order in which arguments are evaluated is unspecified.
  auto validating = within(call, *profile, validate_within(call, std::move(data_dir), *profile, std::move(*target)));
  co_return co_await std::move(validating);
}

}  // namespace brindlecrest::mcp::tools
