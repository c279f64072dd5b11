#include "browser/macro/sequence_run.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "browser/cdp/tests/run_support.hpp"
#include "browser/targeting/tests/scripted_page.hpp"
#include "core/json/record.hpp"
#include "proto/record_tables_macro.hpp"

namespace brindlecrest::browser::macro {
namespace {

using namespace std::chrono_literals;
using cdp::testing::run;
using proto::MacroStepPayload;
using targeting::testing::Json;
using targeting::testing::Reply;
using targeting::testing::ScriptedPage;

// Steps that succeed without the page (a zero sleep) or fail at once (a blank navigation).
proto::MacroPlanStep plan_step(std::uint64_t index, bool fails, bool optional = false) {
  proto::MacroPlanStep p;
  p.step_id = "s" + std::to_string(index);
  p.execution_index = index;
  p.original_order = static_cast<std::uint32_t>(index + 1);
  p.is_optional = optional;
  p.action.id = p.step_id;
  p.action.is_optional = optional;
  p.action.payload.value = fails ? MacroStepPayload::Value(MacroStepPayload::Navigate{""})
                                 : MacroStepPayload::Value(MacroStepPayload::Sleep{0, std::nullopt});
  return p;
}

proto::MacroExecutionPlan plan(std::vector<proto::MacroPlanStep> steps) {
  proto::MacroExecutionPlan p;
  p.sequence_id = "seq";
  p.runnable_steps = std::move(steps);
  return p;
}

struct Published {
  std::vector<std::string> texts;
  StepPublisher publisher() {
    return [this](const proto::MacroStepResult& r) { texts.push_back(core::json::write_text(r)); };
  }
};

TEST(RunPlan, StopsAtARequiredFailureAndGoesOnPastAnOptionalOne) {
  ScriptedPage page;
  const struct {
    const char* name;
    std::vector<proto::MacroPlanStep> steps;
    std::uint64_t executed, successful, failed;
  } kCases[] = {
      {"empty plan", {}, 0, 0, 0},
      {"required third fails", {plan_step(0, false), plan_step(1, false), plan_step(2, true), plan_step(3, false),
                                plan_step(4, false)}, 3, 2, 1},
      {"optional second fails", {plan_step(0, false), plan_step(1, true, true), plan_step(2, false)}, 3, 2, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Published published;
    const RunControl control;
    const auto p = plan(c.steps);
    const auto report = run(run_plan(page.client(), p, {}, control, published.publisher()));
    EXPECT_EQ(report.sequence_id, "seq");
    EXPECT_EQ(report.total_steps, c.steps.size());
    EXPECT_EQ(report.executed_steps, c.executed);
    EXPECT_EQ(report.successful_steps, c.successful);
    EXPECT_EQ(report.failed_steps, c.failed);
    ASSERT_EQ(report.step_results.size(), c.executed);
    EXPECT_EQ(published.texts.size(), c.executed);
    for (std::size_t i = 0; i < report.step_results.size(); ++i) {
      const auto& r = report.step_results[i];
      EXPECT_EQ(r.step_index, i);
      EXPECT_EQ(r.step_order, i + 1);
      EXPECT_EQ(r.macro_id, "seq");
      EXPECT_EQ(r.execution_attempt, 1u);
      EXPECT_EQ(r.success, !r.error_message.has_value());
      EXPECT_EQ(published.texts[i], core::json::write_text(r));
    }
  }
  EXPECT_TRUE(page.sent().empty());
  EXPECT_EQ(core::json::write_text(make_report("e", 0, {}, 0)),
            R"({"sequence_id":"e","total_steps":0,"executed_steps":0,"successful_steps":0,"failed_steps":0,"duration_ms":0,"step_results":[]})");
}

TEST(RunPlan, CancellationBetweenStepsAndPausing) {
  ScriptedPage page;
  RunControl control;
  int seen = 0;
  const StepPublisher cancel_after_third = [&](const proto::MacroStepResult&) {
    if (++seen == 3) control.token.cancel();
  };
  const auto five = plan({plan_step(0, false), plan_step(1, false), plan_step(2, false), plan_step(3, false),
                          plan_step(4, false)});
  const auto stopped = run(run_plan(page.client(), five, {}, control, cancel_after_third));
  EXPECT_EQ(stopped.executed_steps, 3u);
  EXPECT_EQ(stopped.total_steps, 5u);

  // A paused run holds before its next step and goes on when woken.
  RunControl paused;
  paused.paused = std::make_shared<std::atomic<bool>>(true);
  paused.wake = std::make_shared<core::async::Notify>();
  std::thread resume([&] {
    std::this_thread::sleep_for(300ms);
    paused.paused->store(false);
    paused.wake->notify_waiters();
  });
  const auto start = std::chrono::steady_clock::now();
  const auto resumed = run(run_plan(page.client(), five, {}, paused, {}));
  resume.join();
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_EQ(resumed.executed_steps, 5u);

  // A paused run that is stopped leaves without running another step.
  RunControl held;
  held.paused = std::make_shared<std::atomic<bool>>(true);
  std::thread stop([&] {
    std::this_thread::sleep_for(100ms);
    held.token.cancel();
  });
  const auto left = run(run_plan(page.client(), five, {}, held, {}));
  stop.join();
  EXPECT_EQ(left.executed_steps, 0u);
}

}  // namespace
}  // namespace brindlecrest::browser::macro
