/*
 * Checks that one sequence can run on two profiles at once and that pausing, resuming and stopping
 * reach just the runs they name. The runs are real run_plan loops over short sleeps on the test
 * runtime, while the test thread steers them through the registry and reads their progress
 * counters. The checks lean on timing, so they allow for a step that was under way when a pause
 * came.
 */
#include "browser/macro/execution_registry.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "browser/cdp/tests/run_support.hpp"
#include "browser/targeting/tests/scripted_page.hpp"

namespace brindlecrest::browser::macro {
namespace {

using namespace std::chrono_literals;
using proto::MacroStepPayload;

// Steps that each sleep ms milliseconds; 40 of 20 ms take at least 800 ms, long enough to be
// paused and stopped midway.
proto::MacroExecutionPlan sleeps(std::size_t n, std::uint32_t ms) {
  proto::MacroExecutionPlan p;
  p.sequence_id = "seq";
  for (std::size_t i = 0; i < n; ++i) {
    proto::MacroPlanStep s;
    s.step_id = "s" + std::to_string(i);
    s.execution_index = i;
    s.original_order = static_cast<std::uint32_t>(i + 1);
    s.action.id = s.step_id;
    s.action.payload.value = MacroStepPayload::Sleep{ms, std::nullopt};
    p.runnable_steps.push_back(std::move(s));
  }
  return p;
}

// One run of the plan on a profile, counting its progress events.
struct PlayingRun {
  std::shared_ptr<MacroExecution> execution;
  // Shared with the run's publisher, which adds to it from the runtime while the test reads it.
  std::shared_ptr<std::atomic<int>> progress = std::make_shared<std::atomic<int>>(0);
  core::async::Task<proto::MacroExecutionReport> task;
};

PlayingRun start(ExecutionRegistry& registry, targeting::testing::ScriptedPage& page, const std::string& profile,
          const proto::MacroExecutionPlan& plan) {
  PlayingRun r;
  r.execution = registry.begin("seq", profile);
  EXPECT_TRUE(r.execution);
  auto progress = r.progress;
  // The lambda holds its own copies of the plan and the control, since the run outlasts this call.
  r.task = cdp::testing::runtime().spawn_fn(
      [client = page.client(), plan, control = r.execution->control(), progress]() -> boost::asio::awaitable<proto::MacroExecutionReport> {
        // Named, not temporaries of the co_await (g++ 12, core/async/runtime.hpp).
        const TemplateVariables variables;
        const StepPublisher publish = [progress](const proto::MacroStepResult&) { progress->fetch_add(1); };
        co_return co_await run_plan(client, plan, variables, control, publish);
      });
  return r;
}

TEST(ExecutionRegistry, OneSequencePlaysOnTwoProfilesAndEachCanBeHeldOrStopped) {
  targeting::testing::ScriptedPage page;
  ExecutionRegistry registry;
  const auto plan = sleeps(40, 20);
  PlayingRun a = start(registry, page, "p1", plan);
  PlayingRun b = start(registry, page, "p2", plan);
  EXPECT_FALSE(registry.begin("seq", "p1")) << "the pair already runs";
  EXPECT_EQ(registry.size(), 2u);
  EXPECT_TRUE(registry.runs_sequence("seq"));
  EXPECT_TRUE(registry.runs_on_profile("p2"));

  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(registry.pause("seq"));
  // Time for the step in progress to end before the counts are taken; one more is still allowed
  // below.
  std::this_thread::sleep_for(100ms);
  const int held_a = *a.progress;
  const int held_b = *b.progress;
  std::this_thread::sleep_for(200ms);
  EXPECT_LE(*a.progress, held_a + 1);
  EXPECT_LE(*b.progress, held_b + 1);
  EXPECT_GT(held_a, 0);

  ASSERT_TRUE(registry.resume("seq", std::string("p2")));  // only p2 goes on
  std::this_thread::sleep_for(200ms);
  // 200 ms holds about ten steps of 20 ms, so more than two is a loose bound, while p1 must stay
  // where it was held.
  EXPECT_GT(*b.progress, held_b + 2);
  EXPECT_LE(*a.progress, held_a + 1);

  // p1 is still paused here: the cancel has to get it out of the hold for the join to return.
  ASSERT_TRUE(registry.stop("seq", std::string("p1")));
  const auto report_a = a.task.join_blocking();
  ASSERT_TRUE(report_a.has_value());
  EXPECT_LT(report_a->executed_steps, 40u);
  registry.end(a.execution);
  EXPECT_FALSE(registry.pause("seq", std::string("p1")));
  EXPECT_TRUE(registry.runs_sequence("seq"));

  const auto report_b = b.task.join_blocking();
  ASSERT_TRUE(report_b.has_value());
  EXPECT_EQ(report_b->executed_steps, 40u);
  EXPECT_EQ(static_cast<std::uint64_t>(b.progress->load()), report_b->executed_steps);
  registry.end(b.execution);
  EXPECT_EQ(registry.size(), 0u);
  EXPECT_FALSE(registry.stop("seq"));
}

TEST(ExecutionRegistry, EndingAnOldRunLeavesTheNewerOne) {
  ExecutionRegistry registry;
  auto old_run = registry.begin("seq", "p1");
  registry.stop_profile("p1");
  EXPECT_TRUE(old_run->token.is_cancelled());
  // A stopped run no longer blocks its pair, even before end is called for it.
  auto newer = registry.begin("seq", "p1");
  ASSERT_TRUE(newer);
  // Ending must go by the run itself and not by its sequence and profile, or the newer run would
  // be dropped here.
  registry.end(old_run);
  EXPECT_TRUE(registry.runs_on_profile("p1"));
  registry.stop_all();
  EXPECT_TRUE(newer->token.is_cancelled());
  EXPECT_EQ(registry.size(), 0u);
}

}  // namespace
}  // namespace brindlecrest::browser::macro
