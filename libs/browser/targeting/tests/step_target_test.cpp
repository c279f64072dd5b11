/*
 * Checks the way from an action step's selector to its click point, and the random spread applied
 * to pointer positions. For the first, a scripted page answers the candidate and center probes, so
 * the test sees variable substitution, target resolution and the offsets working together. The
 * second needs no page and judges jitter_point by the statistics of many draws.
 */
#include "browser/targeting/step_target.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "browser/cdp/tests/run_support.hpp"
#include "browser/targeting/tests/scripted_page.hpp"

namespace brindlecrest::browser::targeting {
namespace {

using cdp::testing::run;
using testing::expression_of;
using testing::Json;
using testing::Reply;
using testing::ScriptedPage;

TEST(ResolveStepTarget, VariablesOffsetsAndNoSelector) {
  ScriptedPage page([](const std::string&, const Json& params) {
    const std::string e = expression_of(params);
    if (e.find("const cand = ") != std::string::npos) return Reply::value(*core::json::parse(R"({"x":10,"y":20})"));
    // Only the substituted selector "#email" is found, so a hit proves that the variable was
    // replaced before the probe was built.
    if (e.find("const selector = \"#email\"") == std::string::npos) {
      return Reply::value(*core::json::parse(R"({"count":0,"isVisible":false,"isEnabled":false})"));
    }
    // The center of this box is 2, 2, unlike the 10, 20 of the center probe, so the points below
    // show which of the two was used.
    return Reply::value(*core::json::parse(
        R"({"found":true,"count":1,"isVisible":true,"isEnabled":true,"bbox":{"x":0,"y":0,"width":4,"height":4}})"));
  });
  proto::VariableScopes scopes;
  scopes.set_variable("field_id", Json("email"));
  const std::optional<proto::SelectorConfig> selector = proto::SelectorConfig{"#{{field_id}}", std::nullopt, std::nullopt};
  // The offsets are added to the resolved point: 10 + 5 = 15 and 20 - 2.5 = 17.5. Left out, as in
  // the next call, they change nothing.
  EXPECT_EQ(run(resolve_step_target(page.client(), scopes, selector, 5.0, -2.5)).value(), (Point{15, 17.5}));
  EXPECT_EQ(run(resolve_step_target(page.client(), scopes, selector)).value(), (Point{10, 20}));
  // An unset variable becomes empty: "#" alone finds nothing.
  const proto::VariableScopes none;
  auto missing = run(resolve_step_target(page.client(), none, selector));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(),
            "Browser target not found: Target element not found on page: primary '#' (diagnostics: Candidate '#': 0 matches)");
  // Empties the log so that the last check covers this call alone: without a selector the step
  // fails before anything is sent.
  page.clear();
  auto absent = run(resolve_step_target(page.client(), scopes, std::nullopt));
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().display(), "Browser target not found: Action step requires a target element selector");
  EXPECT_TRUE(page.sent().empty());
}

TEST(JitterPoint, NormalNoiseOfTheGivenDeviation) {
  // A deviation of zero or less returns the point unchanged.
  EXPECT_EQ(jitter_point({3, 4}, 0), (Point{3, 4}));
  EXPECT_EQ(jitter_point({3, 4}, -1), (Point{3, 4}));
  constexpr int kDraws = 20'000;
  double sum_x = 0, sum_xx = 0, sum_y = 0, sum_yy = 0;
  for (int i = 0; i < kDraws; ++i) {
    const Point p = jitter_point({100, 200}, kPointerJitterPx);
    ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
    // Deviations are taken from the given point and not from the sample mean, so a shifted center
    // would also enlarge the spread.
    sum_x += p.x - 100;
    sum_xx += (p.x - 100) * (p.x - 100);
    sum_y += p.y - 200;
    sum_yy += (p.y - 200) * (p.y - 200);
  }
  // With 20,000 draws of deviation 1.5 the mean has a standard error of 1.5 / 141.4, about 0.011,
  // so a tolerance of 0.05 leaves more than four errors of room for chance.
  EXPECT_NEAR(sum_x / kDraws, 0, 0.05);
  EXPECT_NEAR(sum_y / kDraws, 0, 0.05);
  EXPECT_NEAR(std::sqrt(sum_xx / kDraws), 1.5, 0.05);
  EXPECT_NEAR(std::sqrt(sum_yy / kDraws), 1.5, 0.05);
}

}  // namespace
}  // namespace brindlecrest::browser::targeting
