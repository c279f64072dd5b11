/*
 * Checks the two page-free steps of a target repair. repair_score rates one candidate from its
 * probe answer and the target's hints, or gives no score when the answer does not show exactly one
 * visible, enabled element. promote_candidate then builds the repaired target around the chosen
 * candidate while keeping the old primary selector within reach.
 */
#include "browser/targeting/target_repair.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "core/json/value.hpp"

namespace brindlecrest::browser::targeting {
namespace {

using proto::SelectorCandidate;
using proto::SelectorType;
using proto::TargetDefinition;

core::json::Value answer(const char* text) { return core::json::parse(text).value(); }

// Meets every hint of hinted(): the tag differs from "button" in case alone, the text contains
// "Save" and the label equals it.
constexpr const char* kUniqueRepairPage =
    R"({"count":1,"isVisible":true,"isEnabled":true,"tagName":"BUTTON","innerText":"Save changes","ariaLabel":"Save"})";

TargetDefinition hinted() {
  TargetDefinition t;
  t.primary_selector = "#old";
  t.tag_name = "button";
  t.text_hint = "Save";
  t.aria_label = "Save";
  return t;
}

TEST(TargetRepair, ScoresAUsableMatchWithTheHintsItMeetsInThirtyTwoBitArithmetic) {
  // With the tag as its only hint, this target shows the tag bonus of 0.05 alone.
  TargetDefinition tag_only;
  tag_only.tag_name = "button";
  // "save" is not part of "Save changes", so just the tag (0.05) and the label (0.1) add to the
  // confidence.
  TargetDefinition lower_text = hinted();
  lower_text.text_hint = "save";
  TargetDefinition blank_hints = hinted();
  // The page has a tag, a text and a label here, so it is the blankness of the hints that
  // withholds the bonuses.
  blank_hints.tag_name.clear();
  blank_hints.text_hint = "";
  blank_hints.aria_label = "";
  struct Case {
    const char* what;
    TargetDefinition target;
    float confidence;
    const char* answer;
    // Empty means disqualified, which differs from a low score: 0.6 with the tag still returns its
    // sum. Comparing with the threshold is left to the caller.
    std::optional<float> score;
  } const cases[] = {
      {"0.65 and the tag make exactly the threshold", tag_only, 0.65f, kUniqueRepairPage, 0.70f},
      {"0.6 and the tag stay below it", tag_only, 0.6f, kUniqueRepairPage, 0.6f + 0.05f},
      {"all three bonuses are capped", hinted(), 0.95f, kUniqueRepairPage, 0.99f},
      {"the text hint is a case-sensitive part of the text", lower_text, 0.5f, kUniqueRepairPage, 0.5f + 0.05f + 0.1f},
      {"blank hints give nothing", blank_hints, 0.5f, kUniqueRepairPage, 0.5f},
      {"a missing tag name gives no tag bonus", tag_only, 0.5f, R"({"count":1,"isVisible":true,"isEnabled":true})",
       0.5f},
      {"two matches", hinted(), 0.9f, R"({"count":2,"isVisible":true,"isEnabled":true})", std::nullopt},
      {"hidden", hinted(), 0.9f, R"({"count":1,"isVisible":false,"isEnabled":true})", std::nullopt},
      {"disabled", hinted(), 0.9f, R"({"count":1,"isVisible":true,"isEnabled":false})", std::nullopt},
      {"a count that is not an integer", hinted(), 0.9f, R"({"count":1.0,"isVisible":true,"isEnabled":true})",
       std::nullopt},
      {"flags that are not booleans", hinted(), 0.9f, R"({"count":1,"isVisible":1,"isEnabled":"true"})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const SelectorCandidate candidate{"#new", SelectorType::Css, c.confidence};
    // The comparison is exact, which is why the expected sums are written with float operands;
    // sums in double could round differently.
    EXPECT_EQ(repair_score(c.target, candidate, answer(c.answer)), c.score);
  }
  // Neither 0.65 nor 0.05 is exact in binary, so this pins that their float sum does not fall just
  // under the threshold and lose a candidate that should qualify.
  const auto exact = repair_score(tag_only, {"#new", SelectorType::Css, 0.65f}, answer(kUniqueRepairPage));
  ASSERT_TRUE(exact);
  EXPECT_GE(*exact, kRepairThreshold);
  EXPECT_LT(0.6f + 0.05f, kRepairThreshold);
}

TEST(TargetRepair, APromotedCandidateKeepsTheListAndTheOldPrimaryFollowsItOnce) {
  TargetDefinition t = hinted();
  t.candidates = {{"#a", SelectorType::Css, 0.7f}, {"//button", SelectorType::XPath, 0.6f}};
  t.frame_context = "#frame";

  // The confidence of the repaired target is the score passed in, 0.8, and not the 0.6 stored with
  // the candidate.
  const TargetDefinition repaired = promote_candidate(t, t.candidates[1], 0.8f);
  EXPECT_EQ(repaired.primary_selector, "//button");
  EXPECT_EQ(repaired.confidence, 0.8f);
  EXPECT_EQ(repaired.frame_context, t.frame_context);
  ASSERT_EQ(repaired.candidates.size(), 3u);
  EXPECT_EQ(repaired.candidates[1], t.candidates[1]) << "the promoted candidate stays listed";
  // The old primary goes to the end of the list with a fixed confidence, so it can still be tried
  // later.
  EXPECT_EQ(repaired.candidates[2], (SelectorCandidate{"#old", SelectorType::Css, kDemotedPrimaryConfidence}));

  // The entry has another type and confidence than a demoted primary would get, yet it prevents a
  // second one: the selector text alone decides.
  TargetDefinition listed = t;
  listed.candidates.push_back({"#old", SelectorType::XPath, 0.9f});
  EXPECT_EQ(promote_candidate(listed, t.candidates[0], 0.8f).candidates, listed.candidates);
  // An empty primary is not demoted, so the list stays as it was.
  TargetDefinition empty = t;
  empty.primary_selector.clear();
  EXPECT_EQ(promote_candidate(empty, t.candidates[0], 0.8f).candidates, t.candidates);
}

}  // namespace
}  // namespace brindlecrest::browser::targeting
