/*
 * Drives wait_until against a scripted page and a simulated clock, so the waits never sleep for
 * real and the time taken is exactly the sum of the recorded pauses. The page's handler decides
 * what each evaluation answers, and page.sent() shows how many checks ran and with which
 * expression. check_condition is also tested alone for how page conditions judge a value, and
 * debug_string for the text that ends up in timeout messages.
 */
#include "browser/targeting/wait_engine.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser/cdp/tests/run_support.hpp"
#include "browser/targeting/tests/scripted_page.hpp"

namespace brindlecrest::browser::targeting {
namespace {

using namespace std::chrono_literals;
using cdp::testing::run;
using testing::expression_of;
using testing::Json;
using testing::Reply;
using testing::ScriptedPage;
using Duration = std::chrono::steady_clock::duration;

// A clock that moves only when the wait pauses; every pause is recorded.
struct SimulatedClock {
  std::chrono::steady_clock::time_point now{};
  std::vector<Duration> pauses;
  std::function<void(std::size_t)> on_pause;  // called with the number of pauses so far
  // Both functions point back to this object, so it must outlive the wait and stay where it is.
  WaitClock clock() {
    return {[this] { return now; },
            [this](Duration d) -> boost::asio::awaitable<void> {
              pauses.push_back(d);
              now += d;
              // Runs after the pause is recorded and the time moved on, so whatever the hook
              // changes is seen by the cycle that opens next.
              if (on_pause) on_pause(pauses.size());
              co_return;
            }};
  }
};

// Sets the primary selector alone; the other fields keep their defaults, which DiagnosticRendering
// spells out.
proto::TargetDefinition css(std::string selector) {
  proto::TargetDefinition t;
  t.primary_selector = std::move(selector);
  return t;
}

// The limit is tested with >= at the top of the cycle, so 0 elapsed against 0 ms already fails and
// no command reaches the page.
TEST(WaitUntil, ZeroLimitFailsBeforeAnyCheck) {
  ScriptedPage page;
  SimulatedClock sim;
  const WaitClock clock = sim.clock();
  auto r = run(wait_until(page.client(), WaitCondition{WaitCondition::DomReady{}}, 0ms, nullptr, clock));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Command timeout: Timed out after 0ms waiting for condition: DomReady");
  EXPECT_TRUE(page.sent().empty());
}

// Each pause is one and a half times the last: 50, 75, 112.5, 168.75, then 253.125 cut to 250.
// Checks start at 0, 50, 125, 237.5, 406.25, 656.25 and 906.25 ms. The last pause is not shortened
// to fit, so the eighth cycle opens at 1156.25 ms and finds the limit passed.
TEST(WaitUntil, PausesGrowToTheirCeilingUntilTheLimit) {
  ScriptedPage page([](const std::string&, const Json&) { return Reply::value(Json("loading")); });
  SimulatedClock sim;
  const WaitClock clock = sim.clock();
  auto r = run(wait_until(page.client(), WaitCondition{WaitCondition::DomReady{}}, 1000ms, nullptr, clock));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), BrowserError::Kind::Timeout);
  const std::vector<Duration> expected = {50ms, 75ms, 112500us, 168750us, 250ms, 250ms, 250ms};
  EXPECT_EQ(sim.pauses, expected);
  EXPECT_EQ(page.sent().size(), 7u);  // no check starts once the limit has passed
  EXPECT_EQ(expression_of(page.sent()[0].params), "document.readyState");
}

// The third check follows pauses of 50 and 75 ms, hence 125 ms.
TEST(WaitUntil, SatisfiedAfterChecksReportsTheTimeTaken) {
  int checks = 0;
  ScriptedPage page([&](const std::string&, const Json&) { return Reply::value(Json(++checks == 3 ? "interactive" : "loading")); });
  SimulatedClock sim;
  const WaitClock clock = sim.clock();
  auto r = run(wait_until(page.client(), WaitCondition{WaitCondition::DomReady{}}, 5000ms, nullptr, clock));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, Duration(125ms));
  // A page that is ready at the first check costs no pause, because the check comes before the
  // sleep.
  ScriptedPage ready([](const std::string&, const Json&) { return Reply::value(Json("complete")); });
  SimulatedClock none;
  const WaitClock at_once = none.clock();
  EXPECT_EQ(run(wait_until(ready.client(), WaitCondition{WaitCondition::DomReady{}}, 5000ms, nullptr, at_once)).value(),
            Duration(0));
  EXPECT_TRUE(none.pauses.empty());
}

// The token is cancelled during the second pause, after two checks; the third cycle sees it before
// evaluating anything, so the count stays at two.
TEST(WaitUntil, CancellationIsSeenWhenTheNextCycleOpens) {
  ScriptedPage page([](const std::string&, const Json&) { return Reply::value(Json("loading")); });
  core::async::CancellationToken token;
  SimulatedClock sim;
  sim.on_pause = [&](std::size_t n) {
    if (n == 2) token.cancel();
  };
  const WaitClock clock = sim.clock();
  auto r = run(wait_until(page.client(), WaitCondition{WaitCondition::DomReady{}}, 5000ms, &token, clock));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Workflow execution failed: Wait cancelled via cancellation token");
  EXPECT_EQ(page.sent().size(), 2u);

  // A limit that passed meanwhile wins over the cancellation.
  core::async::CancellationToken late;
  SimulatedClock slow;
  slow.on_pause = [&](std::size_t) { late.cancel(); };
  const WaitClock slow_clock = slow.clock();
  // The first pause takes 50 ms, which passes the 40 ms limit and cancels the token together; the
  // next cycle tests the limit first.
  auto t = run(wait_until(page.client(), WaitCondition{WaitCondition::DomReady{}}, 40ms, &late, slow_clock));
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().kind(), BrowserError::Kind::Timeout);
}

// check_condition hands on the error of an element script, which ends the wait after one command,
// but reads a failed page expression as not yet holding, so those three waits run to their limit.
TEST(WaitUntil, EvaluationFailuresEndElementWaitsOnly) {
  ScriptedPage page([](const std::string&, const Json&) { return Reply::failure("Target closed"); });
  SimulatedClock sim;
  const WaitClock clock = sim.clock();
  auto element = run(wait_until(page.client(), WaitCondition{WaitCondition::ElementVisible{css("#a")}}, 1000ms,
                                nullptr, clock));
  ASSERT_FALSE(element);
  EXPECT_EQ(element.error().display(), "CDP error (code -32000): Target closed");
  EXPECT_EQ(page.sent().size(), 1u);
  for (const WaitCondition& c : {WaitCondition{WaitCondition::UrlMatches{"x"}}, WaitCondition{WaitCondition::JsPredicate{"1"}},
                                 WaitCondition{WaitCondition::DomReady{}}}) {
    SCOPED_TRACE(debug_string(c));
    // The clock is shared and not reset between these waits; wait_until measures from its own
    // start, so each still gets its full 300 ms.
    auto r = run(wait_until(page.client(), c, 300ms, nullptr, clock));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), BrowserError::Kind::Timeout);
  }
}

// The URL test is a plain, case-sensitive substring search: an empty fragment is found in any
// string, and "*" is no wildcard. A value of the wrong type, such as 7 for a URL or null for a
// predicate, does not hold, yet is no error.
TEST(CheckCondition, PageConditionsReadTheirValue) {
  const struct {
    WaitCondition condition;
    Json value;
    bool holds;
    const char* expression;
  } kCases[] = {
      {{WaitCondition::UrlMatches{""}}, Json("http://a/"), true, "window.location.href"},
      {{WaitCondition::UrlMatches{"/Login"}}, Json("http://a/login"), false, "window.location.href"},
      {{WaitCondition::UrlMatches{"*"}}, Json("http://a/x"), false, "window.location.href"},
      {{WaitCondition::UrlMatches{"a"}}, Json(7), false, "window.location.href"},
      {{WaitCondition::JsPredicate{"x > 1"}}, Json(true), true, "Boolean((x > 1))"},
      {{WaitCondition::JsPredicate{"0"}}, Json(false), false, "Boolean((0))"},
      {{WaitCondition::JsPredicate{"1"}}, Json(), false, "Boolean((1))"},
      {{WaitCondition::DomReady{}}, Json("complete"), true, "document.readyState"},
      {{WaitCondition::DomReady{}}, Json("interactive"), true, "document.readyState"},
      {{WaitCondition::DomReady{}}, Json("loading"), false, "document.readyState"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.expression);
    ScriptedPage page([&](const std::string&, const Json&) { return Reply::value(c.value); });
    auto r = run(check_condition(page.client(), c.condition));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, c.holds);
    EXPECT_EQ(expression_of(page.sent().at(0).params), c.expression);
  }
}

// Quotes and newlines inside the texts come out escaped and unset optional fields as None.
TEST(WaitCondition, DiagnosticRendering) {
  proto::TargetDefinition t = css("#a");
  const std::string target = "TargetDefinition { primary_selector: \"#a\", fallback_xpath: None, semantic_anchor: None, "
                             "candidates: [], semantic_role: None, tag_name: \"\", text_hint: None, aria_label: None, "
                             "name: None, id: None, frame_context: None, confidence: 0.0 }";
  const std::pair<WaitCondition, std::string> kCases[] = {
      {{WaitCondition::ElementPresent{t}}, "ElementPresent(" + target + ")"},
      {{WaitCondition::ElementVisible{t}}, "ElementVisible(" + target + ")"},
      {{WaitCondition::ElementEnabled{t}}, "ElementEnabled(" + target + ")"},
      {{WaitCondition::ElementTextEquals{t, "a\"b"}}, "ElementTextEquals { target: " + target + ", expected: \"a\\\"b\" }"},
      {{WaitCondition::ElementTextContains{t, "x"}}, "ElementTextContains { target: " + target + ", text: \"x\" }"},
      {{WaitCondition::UrlMatches{"/x\n"}}, "UrlMatches(\"/x\\n\")"},
      {{WaitCondition::JsPredicate{"a && b"}}, "JsPredicate(\"a && b\")"},
      {{WaitCondition::DomReady{}}, "DomReady"},
  };
  for (const auto& [c, text] : kCases) EXPECT_EQ(debug_string(c), text);
}

}  // namespace
}  // namespace brindlecrest::browser::targeting
