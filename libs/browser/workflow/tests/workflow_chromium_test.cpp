/*
 * Runs workflows in a real Chromium page, where scripts, input events and screenshots are genuine
 * instead of scripted replies. The first test loads a root and a child workflow from fixture
 * files, compiles them as one bundle and compares the finished steps, the page's state and the
 * returned variables. The second builds its nodes in code and checks that a slow node and an
 * endless script are both cut off, and that the page still works afterwards.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "browser/cdp/tests/run_support.hpp"
#include "browser/targeting/tests/fixture_page.hpp"
#include "browser/workflow/executor.hpp"
#include "browser/workflow/tests/fixture_workflows.hpp"
#include "proto/tests/fixtures.hpp"

namespace brindlecrest::browser::workflow {
namespace {

using namespace std::chrono_literals;
using cdp::testing::run;
using core::json::Value;
namespace pt = proto::testing;

using testing::fixture_workflow;

// Takes the complete bundle, so the caller must have added every called workflow to its
// dependencies first.
proto::CompiledWorkflow compile(proto::WorkflowBundle bundle) {
  auto compiled = bundle.compile(proto::CompileLimits{}, proto::CapabilityGrant::unrestricted().capabilities);
  EXPECT_TRUE(compiled) << compiled.error().display();
  return std::move(compiled).value();
}

TEST(WorkflowChromium, FixtureWorkflowRunsOnALoopbackSite) {
  BC_FIXTURE_PAGE(page);
  proto::WorkflowBundle bundle{fixture_workflow("fixture_workflow.json"), {}};
  auto child = fixture_workflow("fixture_child.json");
  bundle.dependencies.emplace(child.id, std::move(child));
  const auto graph = compile(std::move(bundle));

  std::vector<std::string> trail;
  std::mutex mu;
  WorkflowExecutor executor = WorkflowExecutor{}.with_event_sink(
      std::make_shared<const std::function<void(NodeStatusUpdate)>>([&](NodeStatusUpdate u) {
        std::lock_guard lock(mu);
        // Dropping the running updates leaves one entry for each finished visit. The entries omit
        // the workflow id, so steps of the child stand among those of the root.
        if (u.status != NodeRunStatus::Running) trail.push_back(u.step_id + ":" + std::string(status_text(u.status)));
      }));
  proto::VariableScopes scopes;
  const std::string site = page.url("");
  // Removes one trailing slash if there is one, so the parameter has the same form whichever way
  // the page reports its address.
  scopes.set_parameter("site", Value(site.substr(0, site.size() - (site.ends_with('/') ? 1 : 0))));
  scopes.profile.insert_or_assign("name", Value("Grace"));
  auto result = run(executor.execute(page.client(), graph, std::move(scopes)));
  ASSERT_TRUE(result) << result.error().display();
  // Checked before success so that a failing run names the step and its error.
  for (const auto& step : result->steps) EXPECT_FALSE(step.error) << step.step_id << ": " << *step.error;
  EXPECT_TRUE(result->success);
  // The loop is visited three times: two visits lead to bump and the third leads on to cond, which
  // matches the count of 2 below. cs and mark finish before call because they run inside it.
  EXPECT_EQ(trail, (std::vector<std::string>{"s:success", "nav:success", "ready:success", "click:success",
                                             "type:success", "loop:success", "bump:success", "loop:success",
                                             "bump:success", "loop:success", "cond:success", "shot:success",
                                             "read:success", "cs:success", "mark:success", "call:success"}));
  EXPECT_EQ(page.eval("location.pathname"), Value("/main.html"));
  // The trusted flag tells a click delivered as browser input from one dispatched by a script.
  EXPECT_EQ(page.eval("window.__clicks.some(e => e.type === 'click' && e.target === 'save' && e.trusted)"), Value(true));
  EXPECT_EQ(page.eval("document.getElementById('name').value"), Value("Grace"));
  EXPECT_EQ(page.eval("document.body.dataset.mark"), Value("done"));
  EXPECT_EQ(*result->variables.lookup("count"), Value(2));
  EXPECT_EQ(*result->variables.lookup("typed"), Value("Grace 1"));
  EXPECT_EQ(*result->variables.lookup("marked"), Value("done"));
  const Value* shot = result->variables.lookup("last_screenshot");
  ASSERT_NE(shot, nullptr);
  // No store is configured, so the image must arrive as text and not as an object naming a file.
  ASSERT_TRUE(shot->is_string());
  EXPECT_TRUE(shot->string().starts_with("iVBORw0KGgo")) << shot->string().substr(0, 16);  // PNG signature
}

TEST(WorkflowChromium, TimeoutsPreemptTheNodeAndTheWatchdogStopsTheScript) {
  BC_FIXTURE_PAGE(page);
  page.open("/main.html");
  auto endless = pt::node("spin", proto::NodeKind{proto::NodeKind::Evaluate{"while (true) {}", std::nullopt}});
  auto slow = pt::node("slow", proto::NodeKind{proto::NodeKind::Wait{proto::WaitKind{proto::WaitKind::Duration{60'000}}}});
  // A limit of 200 ms against a wait of 60 s; the final true lets the run go on to the endless
  // script.
  slow.policy = {200, std::nullopt, true};
  auto after = pt::node("after", proto::NodeKind{proto::NodeKind::Evaluate{"1 + 1", proto::VariablePath{{"two"}}}});
  proto::WorkflowBundle bundle{pt::workflow("w", {pt::start("s"), slow, endless, after},
                                            {pt::edge("a", "s", "slow"), pt::edge("b", "slow", "spin"),
                                             pt::edge("c", "spin", "after")}),
                               {}};
  // Index 2 is spin, in the order s, slow, spin, after. The change is made on the bundle's own
  // node, before it is compiled.
  bundle.root.nodes[2].policy.continue_on_error = true;
  WorkflowExecutor executor;
  // spin has no policy timeout, so this limit is what stops it.
  executor.page_timeout = 700ms;
  const auto started = std::chrono::steady_clock::now();
  auto result = run(executor.execute(page.client(), compile(std::move(bundle)), {}));
  ASSERT_TRUE(result) << result.error().display();
  // The two limits add up to about 0.9 s. The bound of 20 s allows for a slow browser yet stays
  // well below the 60 s wait, so it would expose a wait that was not cut short.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  ASSERT_EQ(result->steps.size(), 4u);
  EXPECT_EQ(result->steps[1].error, "Command timeout: Step 'slow' exceeded its policy timeout of 200ms");
  EXPECT_EQ(result->steps[2].error,
            "Command timeout: JavaScript evaluation timed out after 700ms (watchdog terminated execution)");
  // The page was freed from the endless script: the next node evaluates normally.
  EXPECT_FALSE(result->steps[3].error) << *result->steps[3].error;
  EXPECT_EQ(*result->variables.lookup("two"), Value(2));
}

}  // namespace
}  // namespace brindlecrest::browser::workflow
