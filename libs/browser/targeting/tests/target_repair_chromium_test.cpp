// Repair on the real browser: a target whose primary selector broke gets the best candidate
// that still finds exactly one usable element; the others are passed over.

#include <gtest/gtest.h>

#include "browser/cdp/tests/run_support.hpp"
#include "browser/targeting/target_repair.hpp"
#include "browser/targeting/target_resolver.hpp"
#include "browser/targeting/tests/fixture_page.hpp"

namespace brindlecrest::browser::targeting {
namespace {

using cdp::testing::run;
using proto::SelectorType;
using proto::TargetDefinition;

TargetDefinition broken_save() {
  TargetDefinition t;
  t.primary_selector = "#save-old";
  t.tag_name = "button";
  t.confidence = 0.9f;
  // Ambiguous, hidden and disabled candidates lose whatever their confidence; the unique
  // visible one wins at exactly the threshold.
  t.candidates = {{".dup", SelectorType::Css, 0.95f},
                  {"#hidden", SelectorType::Css, 0.95f},
                  {"#disabled", SelectorType::Css, 0.95f},
                  {"#save-old", SelectorType::Css, 0.99f},
                  {"[data-testid='save-btn']", SelectorType::Css, 0.65f}};
  return t;
}

TEST(TargetRepairChromium, ABrokenPrimaryIsReplacedByTheUniqueUsableCandidate) {
  BC_FIXTURE_PAGE(page);
  page.open("/main.html");

  const TargetDefinition t = broken_save();
  auto r = run(repair_target(page.client(), t));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(r->repaired);
  EXPECT_EQ(r->confidence, 0.70f);
  EXPECT_EQ(r->original_selector, "#save-old");
  EXPECT_EQ(r->new_primary_selector, std::optional<std::string>("[data-testid='save-btn']"));
  EXPECT_EQ(r->reasoning, kRepairedReason);
  ASSERT_TRUE(r->repaired_target);
  EXPECT_EQ(r->repaired_target->primary_selector, "[data-testid='save-btn']");
  EXPECT_EQ(r->repaired_target->candidates, t.candidates) << "the old primary was listed already";
  ASSERT_FALSE(r->diagnostics.empty());
  EXPECT_EQ(r->diagnostics.back(),
            "Repaired target: replaced broken primary '#save-old' with working fallback "
            "'[data-testid='save-btn']' (confidence: 0.70)");

  // The repaired target is found at once: nothing more to repair.
  auto again = run(repair_target(page.client(), *r->repaired_target));
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->repaired);
  EXPECT_EQ(again->reasoning, kAlreadyValid);
  EXPECT_EQ(again->repaired_target, r->repaired_target);
  EXPECT_EQ(again->new_primary_selector, std::optional<std::string>("[data-testid='save-btn']"));
  EXPECT_EQ(again->confidence, 0.70f);
}

TEST(TargetRepairChromium, NothingQualifyingOrAFrameOutOfReachRepairsNothing) {
  BC_FIXTURE_PAGE(page);
  page.open("/main.html");

  TargetDefinition weak = broken_save();
  weak.candidates.back().confidence = 0.6f;  // 0.65 with the tag: below the threshold
  auto none = run(repair_target(page.client(), weak));
  ASSERT_TRUE(none) << none.error().display();
  EXPECT_FALSE(none->repaired);
  EXPECT_FALSE(none->repaired_target);
  EXPECT_EQ(none->confidence, 0.0f);
  EXPECT_FALSE(none->new_primary_selector);
  EXPECT_EQ(none->reasoning, kNotRepairedReason);
  auto validated = run(validate_target(page.client(), weak));
  ASSERT_TRUE(validated);
  EXPECT_EQ(none->diagnostics, validated->diagnostics) << "nothing is added for the candidates tried";

  // A cross-site frame's document cannot be probed: the reply says so instead of guessing.
  TargetDefinition framed = broken_save();
  framed.primary_selector = "#frame-btn";
  framed.frame_context = "#xframe";
  auto out_of_reach = run(repair_target(page.client(), framed));
  ASSERT_TRUE(out_of_reach);
  EXPECT_FALSE(out_of_reach->repaired);
  EXPECT_EQ(out_of_reach->diagnostics, std::vector<std::string>{"IFrame '#xframe' contentDocument inaccessible (cross-origin)"});
}

TEST(TargetRepairChromium, AnOversizedSelectorIsPlainTextThatFindsNothing) {
  BC_FIXTURE_PAGE(page);
  page.open("/main.html");
  TargetDefinition t;
  t.primary_selector = "#" + std::string(100 * 1024, 'b');
  t.candidates = {{"'); window.__pwned = 1; ('", SelectorType::Css, 0.9f}};
  auto r = run(repair_target(page.client(), t));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_FALSE(r->repaired);
  EXPECT_EQ(r->reasoning, kNotRepairedReason);
  EXPECT_EQ(page.eval("window.__pwned === undefined").as_bool(), true);
}

}  // namespace
}  // namespace brindlecrest::browser::targeting
