/*
 * Runs macro steps against a fixture page in a browser and checks what the page itself observed:
 * its event records, field values and scroll position. The helpers build a step, run it through
 * execute_action and query the page's listeners. The later tests cover what reaches the log,
 * giving up a wait, cancelling run_plan between steps, and evaluating the expressions that
 * macro_to_workflow makes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "browser/cdp/page.hpp"
#include "browser/cdp/tests/run_support.hpp"
#include "browser/macro/macro_runner.hpp"
#include "browser/macro/macro_to_workflow.hpp"
#include "browser/macro/sequence_run.hpp"
#include "browser/targeting/tests/fixture_page.hpp"
#include "core/async/timeout.hpp"
#include "core/log/capture.hpp"

namespace brindlecrest::browser::macro {
namespace {

using namespace std::chrono_literals;
using cdp::testing::run;
using core::json::Value;
using proto::MacroStep;
using proto::MacroStepPayload;
using proto::TriSelector;

MacroStep step(MacroStepPayload::Value payload, std::uint32_t timeout_ms = 0) {
  MacroStep s;
  s.id = "s";
  s.order = 1;
  s.timeout_ms = timeout_ms;
  s.payload.value = std::move(payload);
  return s;
}

TriSelector css(std::string primary) { return TriSelector{std::move(primary), "", std::nullopt}; }

// Runs one step alone as index 0, with no original order and no macro id, and blocks until its
// result is there.
proto::MacroStepResult execute(targeting::testing::FixturePage& page, const MacroStep& s,
                               const TemplateVariables& vars = {}) {
  return run(execute_action(page.client(), s, 0, std::nullopt, std::nullopt, vars));
}

// The page's own listeners saw a trusted event of this type on this element.
bool saw(targeting::testing::FixturePage& page, const char* list, const char* type, const char* target) {
  // Trusted events come from browser input and not from page script, so this tells real mouse
  // input from an event dispatched by script; list names an array on window.
  return page.eval(std::string("window.") + list + ".some(e => e.type === '" + type + "' && e.target === '" + target +
                   "' && e.trusted)") == Value(true);
}

TEST(MacroChromium, EveryStepKindOnAPage) {
  BC_FIXTURE_PAGE(page);
  // The address comes from a variable and has blanks around it, so this passes only if the
  // placeholder is filled and the blanks do no harm.
  const auto nav = execute(page, step(MacroStepPayload::Navigate{" {{profile.start}} "}, 5000),
                           {{"profile.start", page.url("/main.html")}});
  ASSERT_TRUE(nav.success) << nav.error_message.value_or("");
  EXPECT_EQ(page.eval("location.pathname"), Value("/main.html"));

  // WaitElement for an element that appears 400 ms after the load.
  const auto waited = execute(page, step(MacroStepPayload::WaitElement{css("#late"), 5000}));
  EXPECT_TRUE(waited.success) << waited.error_message.value_or("");

  EXPECT_TRUE(execute(page, step(MacroStepPayload::Click{css("#save")})).success);
  EXPECT_TRUE(saw(page, "__clicks", "click", "save"));
  // detail is the event's click count; 1 shows that a plain click was sent.
  EXPECT_EQ(page.eval("window.__clicks.find(e => e.type === 'click' && e.target === 'save').detail"), Value(1));

  EXPECT_TRUE(execute(page, step(MacroStepPayload::DoubleClick{css("#far")})).success);
  EXPECT_TRUE(saw(page, "__clicks", "dblclick", "far"));

  EXPECT_TRUE(execute(page, step(MacroStepPayload::Hover{css("#covered")})).success);
  EXPECT_TRUE(saw(page, "__clicks", "mousemove", "overlay"))  // the overlay covers it
      << core::json::write_compact(page.eval("window.__clicks.slice(-4)"));

  MacroStepPayload::TypeText typed;
  typed.selector = css("#name");
  // text is left unset: the value to type comes from the placeholder in variable_name.
  typed.variable_name = "{{profile.first}}";
  typed.typing_delay_ms = 10;
  EXPECT_TRUE(execute(page, step(typed), {{"profile.first", "Grace"}}).success);
  EXPECT_EQ(page.eval("document.getElementById('name').value"), Value("Grace"));

  // An empty key name is pressed as Enter, and exactly once.
  EXPECT_TRUE(execute(page, step(MacroStepPayload::Keypress{"", css("#name")})).success);
  EXPECT_EQ(page.eval("window.__keys.filter(k => k.type === 'keydown' && k.key === 'Enter' && k.code === 'Enter' && "
                      "k.trusted).length"),
            Value(1));

  // Back to the top, as earlier steps may have scrolled the page and the check below wants exactly
  // 600.
  page.eval("window.scrollTo(0, 0)");
  EXPECT_TRUE(execute(page, step(MacroStepPayload::Scroll{0, 600, std::nullopt})).success);
  // The wheel is handled after the command answers: the page scrolls a moment later.
  bool scrolled = false;
  for (int i = 0; i < 40 && !scrolled; ++i) {
    scrolled = page.eval("window.scrollY === 600") == Value(true);
    if (!scrolled) std::this_thread::sleep_for(25ms);
  }
  EXPECT_TRUE(scrolled) << core::json::write_compact(page.eval("window.scrollY"));

  // The second number is below the first, and the step must still succeed.
  EXPECT_TRUE(execute(page, step(MacroStepPayload::Sleep{50, 20})).success);
  EXPECT_TRUE(execute(page, step(MacroStepPayload::ExtractText{css("#quoted"), std::nullopt})).success);

  // A hidden element that merely exists: the wait fails.
  const auto hidden = execute(page, step(MacroStepPayload::WaitElement{css("#hidden"), 400}));
  EXPECT_FALSE(hidden.success);
  EXPECT_EQ(hidden.error_category, proto::MacroErrorCategory::Timeout);
  const auto missing = execute(page, step(MacroStepPayload::Click{css("#nope")}));
  // An element that is not found counts as a selector error, unlike the wait above, which counts
  // as a timeout.
  EXPECT_EQ(missing.error_category, proto::MacroErrorCategory::SelectorError);
}

TEST(MacroChromium, MaskedPasswordIsTypedButNeverLogged) {
  BC_FIXTURE_PAGE(page);
  page.open("/main.html");
  // Captures at trace level, so detailed output is checked as well.
  core::log::ScopedCapture capture(core::log::Level::kTrace);
  MacroStepPayload::TypeText typed;
  typed.selector = css("#pass");
  typed.text = "{{profile.password}}";
  typed.is_masked = true;
  typed.typing_delay_ms = 10;
  const auto r = execute(page, step(typed), {{"profile.password", "Tr0ub4dor&3"}});
  ASSERT_TRUE(r.success) << r.error_message.value_or("");
  EXPECT_EQ(page.eval("document.getElementById('pass').value"), Value("Tr0ub4dor&3"));
  for (const auto& e : capture.events()) {
    for (const auto& [key, value] : e.fields) {
      if (const auto* text = std::get_if<std::string>(&value)) {
        // Looks for the first letters only, so a shortened copy of the value would be found too.
        EXPECT_EQ(text->find("Tr0ub"), std::string::npos) << key;
      }
    }
  }
}

TEST(MacroChromium, AbandonedWaitStopsAndTheRunStopsBetweenSteps) {
  BC_FIXTURE_PAGE(page);
  page.open("/main.html");
  // The caller gives up on a step in the middle of its wait: nothing more is sent for it.
  const MacroStep never = step(MacroStepPayload::WaitElement{css("#never"), 20000});
  const TemplateVariables vars;
  // The limit of 300 ms runs out long before the step's own 20000 ms, so the result is empty.
  auto abandoned = run(core::async::with_timeout(300ms, execute_action(page.client(), never, 0, std::nullopt,
                                                                        std::nullopt, vars)));
  EXPECT_FALSE(abandoned);
  EXPECT_EQ(page.eval("1 + 1"), Value(2));  // the connection is still fine

  // A run stopped while a step runs finishes that step and runs no further one.
  proto::MacroExecutionPlan plan;
  plan.sequence_id = "seq";
  for (std::uint64_t i = 0; i < 3; ++i) {
    proto::MacroPlanStep p;
    p.execution_index = i;
    p.original_order = static_cast<std::uint32_t>(i + 1);
    // The cancel comes at 100 ms, halfway through the first 200 ms sleep; run_plan looks at the
    // token only between steps, so one result is stored and steps two and three never start.
    p.action = step(MacroStepPayload::Sleep{200, std::nullopt});
    plan.runnable_steps.push_back(p);
  }
  RunControl control;
  std::thread stop([&] {
    std::this_thread::sleep_for(100ms);
    control.token.cancel();
  });
  const auto report = run(run_plan(page.client(), plan, vars, control, {}));
  stop.join();
  EXPECT_EQ(report.executed_steps, 1u);
  EXPECT_TRUE(report.step_results[0].success);
}

TEST(MacroChromium, ConvertedElementWaitWaitsAndFailsInThePage) {
  BC_FIXTURE_PAGE(page);
  page.open("/main.html");
  proto::MacroSequence seq;
  seq.id = "w";
  proto::MacroAction wait;
  wait.action_type = 8;
  wait.timeout_ms = 3000;
  wait.target_element = TriSelector{"#late", "", std::nullopt};
  // A copy of the wait with a tenth of the time, aimed at an element that exists but is hidden.
  proto::MacroAction gone = wait;
  gone.timeout_ms = 300;
  gone.target_element = TriSelector{"#hidden", "", std::nullopt};
  proto::MacroAction extract;
  extract.action_type = 9;
  extract.target_element = TriSelector{"#quoted", "", std::nullopt};
  seq.actions = {wait, gone, extract};
  auto wf = macro_to_workflow(seq);
  ASSERT_TRUE(wf);
  // The three actions are read from nodes 1 to 3, each of which must be an Evaluate node; node 0
  // is not evaluated here.
  auto expression = [&](std::size_t i) { return wf->nodes[i].kind.get_if<proto::NodeKind::Evaluate>()->expression; };
  auto evaluate = [&](const std::string& e) {
    Value params = Value::empty_object();
    params.set("expression", Value(e));
    // The expression may give a promise while it waits; without awaitPromise the reply would come
    // before the wait ends, and returnByValue puts the plain value into the reply.
    params.set("awaitPromise", Value(true));
    params.set("returnByValue", Value(true));
    auto reply = run(page.client()->send("Runtime.evaluate", params));
    // Throws only when the command itself fails; an exception raised in the page still comes back
    // as a reply, which the timeout check below needs.
    if (!reply) throw std::runtime_error(reply.error().display());
    return std::move(*reply);
  };
  const Value appeared = evaluate(expression(1));
  EXPECT_FALSE(cdp::exception_message(appeared)) << core::json::write_compact(appeared);
  EXPECT_EQ(appeared["result"]["value"], Value(true));
  const Value timed_out = evaluate(expression(2));
  ASSERT_TRUE(cdp::exception_message(timed_out));
  EXPECT_NE(cdp::exception_message(timed_out)->find("Timed out waiting for element after 300ms"), std::string::npos);
  // Both kinds of quote must survive the extraction.
  EXPECT_EQ(evaluate(expression(3))["result"]["value"], Value("say \"hi\" it's"));
}

}  // namespace
}  // namespace brindlecrest::browser::macro
