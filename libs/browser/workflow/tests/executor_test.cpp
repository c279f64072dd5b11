/*
 * Runs small compiled workflows through WorkflowExecutor against a scripted page and checks the
 * result, the status updates and the DevTools calls sent. The helpers at the top build nodes, link
 * them with edges and compile them, while answer turns an expression into a reply, so a node's
 * expression decides whether it succeeds, fails or hangs. Tests then compare up to three views of
 * one run: the returned result, the Recorder's trail and the page's list of calls. A failed node
 * still yields a result holding a failed step, whereas breaking a run-wide limit yields an error
 * in place of the result.
 */
#include "browser/workflow/executor.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "browser/cdp/tests/run_support.hpp"
#include "browser/targeting/tests/scripted_page.hpp"
#include "core/log/capture.hpp"
#include "proto/tests/fixtures.hpp"

namespace brindlecrest::browser::workflow {
namespace {

using namespace std::chrono_literals;
using cdp::testing::run;
using core::json::Value;
using targeting::testing::expression_of;
using targeting::testing::Reply;
using targeting::testing::ScriptedPage;
namespace pt = proto::testing;

// Evaluate nodes are the controllable work: the page answers by expression.
proto::WorkflowNode eval(std::string id, std::string expression, std::string return_variable = {}) {
  proto::NodeKind::Evaluate e{std::move(expression), std::nullopt};
  // An empty name leaves the node without a return variable; otherwise the name becomes a path of
  // one segment.
  if (!return_variable.empty()) e.return_variable = proto::VariablePath{{std::move(return_variable)}};
  return pt::node(std::move(id), proto::NodeKind{std::move(e)});
}

// Replaces the node's whole policy, so a nullopt argument also clears what the node had there.
// retries counts the attempts after the first: 3 allows 4 attempts.
proto::WorkflowNode with_policy(proto::WorkflowNode node, std::optional<std::uint64_t> timeout_ms,
                                std::optional<std::uint32_t> retries, bool continue_on_error = false) {
  node.policy = {timeout_ms, retries, continue_on_error};
  return node;
}

// Each node leads to the next one.
proto::WorkflowDefinition chain(std::string id, std::vector<proto::WorkflowNode> nodes) {
  std::vector<proto::WorkflowEdge> edges;
  // Starting at 1 gives one edge fewer than there are nodes, and none for an empty or single-node
  // list. Nodes s, f and ok give e1 from s to f and e2 from f to ok.
  for (std::size_t i = 1; i < nodes.size(); ++i) {
    edges.push_back(pt::edge("e" + std::to_string(i), nodes[i - 1].id.text(), nodes[i].id.text()));
  }
  // The edges were built from the ids in nodes, so nodes may be moved away only after the loop.
  return pt::workflow(std::move(id), std::move(nodes), std::move(edges));
}

// Compiles under the unrestricted grant, so a test can restrict the executor alone and see the
// refusal at run time. Each dependency is filed under its own id, which is the name a call node
// gives.
proto::CompiledWorkflow compile(proto::WorkflowDefinition root, std::vector<proto::WorkflowDefinition> deps = {}) {
  proto::WorkflowBundle bundle{std::move(root), {}};
  for (auto& d : deps) bundle.dependencies.emplace(d.id, std::move(d));
  auto compiled = bundle.compile(proto::CompileLimits{}, proto::CapabilityGrant::unrestricted().capabilities);
  EXPECT_TRUE(compiled) << compiled.error().display();
  return std::move(compiled).value();
}

// "ok" answers true, "fail" a DevTools error, "hang" nothing; "echo:<x>" answers the text x.
Reply answer(const std::string& method, const Value& params) {
  // Commands other than an evaluation get the default Reply, so only evaluate nodes are steered by
  // their expression.
  if (method != "Runtime.evaluate") return Reply{};
  const std::string e = expression_of(params);
  if (e == "fail") return Reply::failure("boom");
  // The third field withholds the reply, so the call stays pending until some timeout ends it.
  if (e == "hang") return Reply{Value(), std::nullopt, true};
  // 5 is the length of the prefix, so echo:child answers child.
  if (e.rfind("echo:", 0) == 0) return Reply::value(Value(e.substr(5)));
  return Reply::value(Value(true));
}

// Collects status updates in the order they arrive. The mutex guards the list in both the sink and
// trail; a test that reads updates directly does so after run has returned.
struct Recorder {
  std::mutex mu;
  std::vector<NodeStatusUpdate> updates;
  // The sink captures this, so the Recorder must outlive every run of an executor that holds the
  // sink.
  EventSink sink() {
    return std::make_shared<const std::function<void(NodeStatusUpdate)>>([this](NodeStatusUpdate u) {
      std::lock_guard lock(mu);
      updates.push_back(std::move(u));
    });
  }
  // Renders each update as workflow/step:status, such as w/f:failed, so that one list comparison
  // covers order, nesting and status.
  std::vector<std::string> trail() {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (const auto& u : updates) out.push_back(u.workflow_id + "/" + u.step_id + ":" + std::string(status_text(u.status)));
    return out;
  }
};

// Shrinks the back-off unit to 1 ms, which keeps retries quick while the growth from one wait to
// the next can still be measured.
WorkflowExecutor fast_executor() {
  WorkflowExecutor executor;
  executor.backoff_unit = 1ms;
  return executor;
}

// Follows a failing node f through its retries and on to the next node, then runs the same chain
// without a policy to show the contrast.
TEST(WorkflowRun, RetriesContinueOnErrorAndUpdatesInOrder) {
  ScriptedPage page(answer);
  Recorder recorder;
  WorkflowExecutor executor = fast_executor().with_event_sink(recorder.sink());
  // The capture must exist before the run starts, since it is what collects the retry warnings
  // checked below.
  core::log::ScopedCapture logs(core::log::Level::kWarn, std::string(kExecutorLogTarget));
  const auto graph = compile(chain("w", {pt::start("s"), with_policy(eval("f", "fail"), std::nullopt, 3, true),
                                         eval("ok", "ok")}));
  auto result = run(executor.execute(page.client(), graph, {}));
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(page.params_of("Runtime.evaluate").size(), 5u);  // 4 attempts of f, then ok
  // A warning belongs to a retry, not to a failure: 4 failed attempts leave 3 warnings, because
  // nothing follows the last one.
  const auto retries = logs.find("Workflow step failed; retrying per ExecutionPolicy.max_retries");
  ASSERT_EQ(retries.size(), 3u);
  EXPECT_EQ(retries[2].field("attempt"), "3");
  EXPECT_EQ(retries[2].field("max_retries"), "3");
  // Retries stay out of the updates. The 4 attempts of f show as one running and one failed.
  EXPECT_EQ(recorder.trail(), (std::vector<std::string>{"w/s:running", "w/s:success", "w/f:running", "w/f:failed",
                                                        "w/ok:running", "w/ok:success"}));
  // Index 3 is w/f:failed in the trail above; the update carries the page's own error text.
  EXPECT_EQ(recorder.updates[3].error, "CDP error (code -32000): boom");
  // continue_on_error lets the run reach ok but does not excuse the failure: one failed step is
  // enough to make success false.
  EXPECT_FALSE(result->success);
  EXPECT_EQ(result->steps_executed, 3u);
  EXPECT_EQ(result->steps_failed, 1u);
  EXPECT_EQ(result->steps_succeeded, 2u);
  EXPECT_EQ(result->total_nodes, 3u);
  // steps[1] is f, since steps[0] is the start node. The duration spans all attempts with the
  // waits between them, hence at least 6 ms.
  EXPECT_GE(result->steps[1].duration_ms, 6u);  // back-off of 1 + 2 + 3 units inside the visit

  // Without continue_on_error the run stops at the failed node, as a result.
  page.clear();
  // With no policy on f there is no retry either: the page sees one evaluation, and the visits are
  // s and f.
  auto stopped = run(executor.execute(page.client(), compile(chain("w", {pt::start("s"), eval("f", "fail"), eval("ok", "ok")})), {}));
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->steps_executed, 2u);
  EXPECT_EQ(page.params_of("Runtime.evaluate").size(), 1u);
}

// Shows that the policy timeout applies to each attempt separately and that an attempt cut short
// also gives up its DevTools call.
TEST(WorkflowRun, PolicyTimeoutCancelsTheDevToolsCall) {
  ScriptedPage page(answer);
  WorkflowExecutor executor = fast_executor();
  const auto graph = compile(chain("w", {pt::start("s"), with_policy(eval("h", "hang"), 100, 1), eval("ok", "ok")}));
  const auto started = std::chrono::steady_clock::now();
  auto result = run(executor.execute(page.client(), graph, {}));
  ASSERT_TRUE(result);
  // Two attempts of 100 ms and a 1 ms back-off take about 0.2 s; the 5 s bound leaves room for a
  // slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  // The steps are s and h. Without continue_on_error the timed-out node ends the run before ok.
  ASSERT_EQ(result->steps.size(), 2u);
  EXPECT_EQ(result->steps[1].error, "Command timeout: Step 'h' exceeded its policy timeout of 100ms");
  EXPECT_EQ(page.params_of("Runtime.evaluate").size(), 2u);  // the attempt and its retry
  // Nothing is left waiting for the abandoned replies.
  EXPECT_EQ(page.client()->pending_count(), 0u);
}

// Covers three cases in which execute returns an error instead of a result: too many visits, too
// much time and a missing parameter.
TEST(WorkflowRun, RunErrorsStepLimitRunTimeoutAndParameters) {
  ScriptedPage page(answer);
  // A Loop whose body (a Condition) always leads back: runaway, stopped on visit 10001.
  auto loop = pt::loop("l", 1'000'000);
  auto looped = pt::workflow("w", {pt::start("s"), loop, pt::condition("c")},
                             {pt::edge("a", "s", "l"), pt::edge("b", "l", "c"), pt::edge("d", "c", "l")});
  auto limited = run(fast_executor().execute(page.client(), compile(looped), {}));
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error().display(), "Command timeout: Workflow execution exceeded maximum step safety limit (10000)");

  WorkflowExecutor bounded = fast_executor();
  // The hanging node has no policy timeout, so only the run's 50 ms can end it. Unlike a policy
  // timeout, this fails the whole run and leaves no steps to inspect.
  bounded.run_timeout = 50ms;
  auto timed_out = run(bounded.execute(page.client(), compile(chain("w", {pt::start("s"), eval("h", "hang")})), {}));
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().display(), "Command timeout: Workflow execution timed out after 50ms");

  auto declared = chain("w", {pt::start("s")});
  proto::WorkflowParameter p;
  p.name = proto::ParameterName("site");
  p.label = "Site";
  // No value is supplied for this required parameter. The error names it by its label and then its
  // name.
  p.required = true;
  declared.parameters.push_back(p);
  Recorder recorder;
  auto missing = run(fast_executor().with_event_sink(recorder.sink()).execute(page.client(), compile(declared), {}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Workflow execution failed: Missing required workflow parameter 'Site' (site)");
  // The parameters are checked before the first node, so not even the start node reports running.
  EXPECT_TRUE(recorder.trail().empty());
}

TEST(WorkflowRun, CancellationBetweenNodesEndsWithAResult) {
  ScriptedPage page(answer);
  core::async::CancellationToken token;
  WorkflowExecutor executor = fast_executor().with_cancellation(token);
  // The lambda holds its own copy of the token, and cancelling through that copy reaches the one
  // given to the executor. Cancelling on the success of a places the request exactly between a and
  // b.
  executor.event_sink = std::make_shared<const std::function<void(NodeStatusUpdate)>>([token](NodeStatusUpdate u) {
    if (u.step_id == "a" && u.status == NodeRunStatus::Success) token.cancel();
  });
  auto result = run(executor.execute(page.client(), compile(chain("w", {pt::start("s"), eval("a", "ok"), eval("b", "ok")})), {}));
  ASSERT_TRUE(result);
  // Only s and a were visited. Cancellation is not a failure, so success stays true although b did
  // not run.
  EXPECT_EQ(result->steps_executed, 2u);
  EXPECT_TRUE(result->success);
  EXPECT_EQ(page.params_of("Runtime.evaluate").size(), 1u);
}

// Checks what crosses the border of a call: inputs go in as they are written, variables come back
// out, and the child's failure becomes the call's failure.
TEST(WorkflowRun, SubWorkflowRunsNestedAndHandsBackItsVariables) {
  ScriptedPage page(answer);
  Recorder recorder;
  WorkflowExecutor executor = fast_executor().with_event_sink(recorder.sink());
  auto call = pt::call("c", "child");
  // The input is itself template text. If it were expanded at some point, the child would see
  // secret instead of the braces.
  std::get<proto::NodeKind::WorkflowCall>(call.kind.value).input_parameters = {{"who", Value("{{caller}}")}};
  const auto root = chain("root", {pt::start("s"), call});
  // The child sees its input literally and nothing of the caller's variables.
  const auto child = chain("child", {pt::start("cs"), eval("e", "probe({{who}}, {{caller}})", "out")});
  proto::VariableScopes scopes;
  scopes.set_variable("caller", Value("secret"));
  auto result = run(executor.execute(page.client(), compile(root, {child}), scopes));
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_TRUE(result->success);
  EXPECT_EQ(result->steps_executed, 2u);  // the call is one visit of the caller
  EXPECT_EQ(*result->variables.lookup("out"), Value(true));
  ASSERT_EQ(page.params_of("Runtime.evaluate").size(), 1u);
  // The first argument is the input, still unexpanded. The second is null because the caller's
  // variable is unknown in the child.
  EXPECT_NE(expression_of(page.params_of("Runtime.evaluate")[0]).find(R"(["{{caller}}", null])"), std::string::npos);
  // The child's variable out is handed back, but its input parameter is not left behind among the
  // caller's variables.
  EXPECT_EQ(result->variables.lookup("param.who"), nullptr);
  // The child's updates carry the child's workflow id and fall between the running and success of
  // the call node.
  EXPECT_EQ(recorder.trail(), (std::vector<std::string>{"root/s:running", "root/s:success", "root/c:running",
                                                        "child/cs:running", "child/cs:success", "child/e:running",
                                                        "child/e:success", "root/c:success"}));

  // A node that failed in the child, even one that continued, fails the call.
  const auto failing = chain("child", {pt::start("cs"), with_policy(eval("f", "fail"), std::nullopt, 0, true)});
  // The recorder and page still hold the first run's entries, so from here on the checks use the
  // result alone.
  auto failed = run(executor.execute(page.client(), compile(root, {failing}), {}));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->steps[1].error, "Workflow execution failed: Sub-workflow child failed");

  // A graph compiled without its called workflows must not report the call as done.
  auto bare = compile(root, {child});
  // Compiling with the child and then emptying the table gives a graph whose call has no target at
  // run time.
  bare.dependencies.clear();
  auto unloaded = run(executor.execute(page.client(), bare, {}));
  ASSERT_TRUE(unloaded);
  EXPECT_FALSE(unloaded->success);
  EXPECT_EQ(unloaded->steps[1].error, "Workflow execution failed: Sub-workflow child is not loaded for this run");
}

// Marks a node as switched off through its data object. The label Off is the name that the refusal
// message of a disabled condition or loop quotes.
proto::WorkflowNode disabled(proto::WorkflowNode node) {
  node.data = Value::object({{"label", "Off"}, {"disabled", true}});
  return node;
}

// A disabled step does not act: the run passes it along its one way on and journals it as
// skipped, in the run's own workflow and in one it calls alike; a disabled call runs nothing.
TEST(WorkflowRun, DisabledStepsArePassedByAndReportedSkipped) {
  ScriptedPage page(answer);
  Recorder recorder;
  WorkflowExecutor executor = fast_executor().with_event_sink(recorder.sink());
  // ce would set c if it ran, so a missing c afterwards shows that the skipped node left no
  // variable.
  const auto child = chain("child", {pt::start("cs"), disabled(eval("ce", "echo:child", "c")), eval("after", "ok")});
  // off would fail the run if it were evaluated, and c2 would send a second ok from the child.
  // Neither trace may appear.
  const auto root = chain("root", {pt::start("s"), disabled(eval("off", "fail")), pt::call("c", "child"),
                                   disabled(pt::call("c2", "child")), eval("last", "echo:last", "l")});
  auto result = run(executor.execute(page.client(), compile(root, {child}), {}));
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_TRUE(result->success);
  std::vector<std::string> expressions;
  for (const auto& p : page.params_of("Runtime.evaluate")) expressions.push_back(expression_of(p));
  EXPECT_EQ(expressions, (std::vector<std::string>{"ok", "echo:last"})) << "only the enabled steps reach the page";
  EXPECT_EQ(result->variables.lookup("c"), nullptr);
  EXPECT_EQ(*result->variables.lookup("l"), Value("last"));
  EXPECT_EQ(recorder.trail(),
            (std::vector<std::string>{"root/s:running", "root/s:success", "root/off:skipped", "root/c:running",
                                      "child/cs:running", "child/cs:success", "child/ce:skipped", "child/after:running",
                                      "child/after:success", "root/c:success", "root/c2:skipped", "root/last:running",
                                      "root/last:success"}));
  // The five steps are s, off, c, c2 and last. Indexes 1 and 3 are the skipped ones, which leaves
  // 3 executed.
  ASSERT_EQ(result->steps.size(), 5u);
  EXPECT_EQ(result->steps[1].status, NodeRunStatus::Skipped);
  EXPECT_EQ(result->steps[3].status, NodeRunStatus::Skipped);
  EXPECT_EQ(result->steps_executed, 3u) << "steps passed by did not run";
  EXPECT_EQ(result->steps_succeeded, 3u);
  EXPECT_EQ(result->steps_failed, 0u);
}

// A disabled condition or loop has no single way on: the run is refused before it starts,
// naming the step, in the run's own workflow and in one it calls.
TEST(WorkflowRun, ADisabledConditionOrLoopRefusesTheRun) {
  // Each node kind is compiled twice, once in the root workflow and once in a called one, which
  // makes four refusals.
  for (const auto& [node, word] : {std::pair{pt::condition("x"), "condition"}, std::pair{pt::loop("x"), "loop"}}) {
    const auto wf = pt::workflow("w", {pt::start("s"), disabled(node), eval("a", "ok"), eval("b", "ok")},
                                 {pt::edge("e1", "s", "x"), pt::edge("e2", "x", "a", proto::EdgeCondition::OnTrue),
                                  pt::edge("e3", "x", "b", proto::EdgeCondition::OnFalse)});
    for (const bool called : {false, true}) {
      proto::WorkflowBundle bundle{wf, {}};
      if (called) {
        // The workflow under test moves into the dependencies and a new root calls it by its id w.
        bundle.root = chain("root", {pt::start("rs"), pt::call("c", "w")});
        bundle.dependencies.emplace(wf.id, wf);
      }
      // Calls compile on the bundle directly, because the helper above expects success.
      auto compiled = bundle.compile(proto::CompileLimits{}, proto::CapabilityGrant::unrestricted().capabilities);
      ASSERT_FALSE(compiled) << word;
      EXPECT_EQ(compiled.error().display(),
                std::string("Invalid node configuration for 'x': the ") + word +
                    " \"Off\" is disabled, and a run cannot pass by a disabled condition or loop (it has no default "
                    "way on): enable it or remove it");
    }
  }
}

// The root's dependencies hold mid and leaf side by side, so the call inside mid must find leaf in
// that one table. The value deep then passes up through two calls.
TEST(WorkflowRun, NestedCallsResolveAgainstTheRootsTable) {
  ScriptedPage page(answer);
  const auto root = chain("root", {pt::start("s"), pt::call("c", "mid")});
  const auto mid = chain("mid", {pt::start("ms"), pt::call("c2", "leaf")});
  const auto leaf = chain("leaf", {pt::start("ls"), eval("e", "echo:deep", "depth")});
  auto result = run(fast_executor().execute(page.client(), compile(root, {mid, leaf}), {}));
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_TRUE(result->success) << result->steps.back().error.value_or("");
  EXPECT_EQ(*result->variables.lookup("depth"), Value("deep"));
}

// Checks three protections of evaluate nodes in turn: values kept apart from script text, the time
// limit and the capability grant.
TEST(EvaluateNode, GuardWatchdogAndGrant) {
  ScriptedPage page(answer);
  WorkflowExecutor executor = fast_executor();
  proto::VariableScopes scopes;
  // This text would close the quoted string in the script and add a call of its own if it were
  // pasted in directly.
  scopes.set_variable("name", Value("'); alert(1); ('"));
  auto guarded = run(executor.execute(page.client(), compile(chain("w", {pt::start("s"), eval("e", "check('{{name}}')")})), scopes));
  ASSERT_TRUE(guarded);
  const auto sent = page.params_of("Runtime.evaluate");
  ASSERT_EQ(sent.size(), 1u);
  // The value travels as an element of an array, and its place in the script becomes a reference
  // to that element. The quotes around the placeholder remain as empty strings joined to it.
  EXPECT_EQ(expression_of(sent[0]),
            "{ const __bcArgs = [\"'); alert(1); ('\"];\ncheck('' + __bcArgs[0] + '')\n}");
  EXPECT_EQ(sent[0].find("timeout"), nullptr);  // the watchdog owns the deadline

  // The watchdog fires first, asks the page to stop the script and fails the node.
  page.clear();
  // No policy timeout is set on the node, so page_timeout alone decides when the script is given
  // up.
  executor.page_timeout = 100ms;
  auto hung = run(executor.execute(page.client(), compile(chain("w", {pt::start("s"), eval("h", "hang")})), {}));
  ASSERT_TRUE(hung);
  EXPECT_EQ(hung->steps[1].error,
            "Command timeout: JavaScript evaluation timed out after 100ms (watchdog terminated execution)");
  EXPECT_EQ(page.params_of("Runtime.terminateExecution").size(), 1u);

  // A grant without script evaluation refuses before anything is sent.
  page.clear();
  // The graph was compiled with full capabilities, so the refusal comes from the executor's own
  // grant when the node runs.
  executor.capability_grant = proto::CapabilityGrant::restricted().capabilities;
  auto refused = run(executor.execute(page.client(), compile(chain("w", {pt::start("s"), eval("e", "ok")})), {}));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->steps[1].error,
            "Workflow execution failed: Permission denied: EvaluateScript capability not granted for this workflow");
  EXPECT_TRUE(page.sent().empty());
}

// The address check sees the address as the run filled it in, and a refusal sends nothing.
TEST(NavigateNode, AddressCheckJudgesTheFilledInAddress) {
  ScriptedPage page(answer);
  WorkflowExecutor executor = fast_executor();
  std::vector<std::string> judged;
  // Returning nullopt accepts the address; returned text refuses it and becomes part of the step's
  // error. The lambda refers to judged, which must therefore outlive the run.
  executor.address_check = [&judged](std::string_view url) -> std::optional<std::string> {
    judged.emplace_back(url);
    if (url.starts_with("https://")) return std::nullopt;
    return "Invalid URL: not a web page.";
  };
  auto go = pt::node("go", proto::NodeKind{proto::NodeKind::Navigate{"{{parameters.u}}", std::nullopt}});
  proto::VariableScopes scopes;
  scopes.set_parameter("u", Value("file:///home/u/secret.txt"));
  auto refused = run(executor.execute(page.client(), compile(chain("w", {pt::start("s"), go})), scopes));
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->success);
  EXPECT_EQ(refused->steps[1].error, "Permission denied: Invalid URL: not a web page.");
  // One entry with the parameter's value shows that the check ran once, after the placeholder was
  // replaced.
  EXPECT_EQ(judged, (std::vector<std::string>{"file:///home/u/secret.txt"}));
  EXPECT_TRUE(page.params_of("Page.navigate").empty());
}

// Keeps the base64 text it is given and returns a path made from the step id and extension, such
// as screenshots/p.jpeg.
class MemoryStore final : public ScreenshotStore {
 public:
  std::vector<std::string> stored;
  core::Result<std::string, BrowserError> store(std::string_view step_id, std::string_view extension,
                                                std::string_view base64) override {
    stored.emplace_back(base64);
    return std::string("screenshots/") + std::string(step_id) + "." + std::string(extension);
  }
};

// Runs one graph three times with changing settings: within the inline limit, over it without a
// store, and over it with one.
TEST(ScreenshotNode, LargeImagesGoToTheRunsFiles) {
  ScriptedPage page([](const std::string& method, const Value&) {
    if (method == "Page.captureScreenshot") return Reply{Value::object({{"data", Value(std::string(64, 'A'))}})};
    return Reply{};
  });
  auto shot = pt::node("p", proto::NodeKind{proto::NodeKind::Screenshot{proto::ScreenshotMode::FullPage, std::nullopt,
                                                                        proto::ImageFormat::Jpeg}});
  const auto graph = compile(chain("w", {pt::start("s"), shot}));
  WorkflowExecutor executor = fast_executor();
  auto small = run(executor.execute(page.client(), graph, {}));
  ASSERT_TRUE(small);
  // Under the default limit the 64 characters fit, so the variable holds the image text itself.
  EXPECT_EQ(*small->variables.lookup("last_screenshot"), Value(std::string(64, 'A')));
  EXPECT_EQ(core::json::write_compact(page.params_of("Page.captureScreenshot")[0]),
            R"({"captureBeyondViewport":true,"format":"jpeg"})");

  // The size compared is that of the base64 text, 64 against 16, not of the decoded image. With no
  // store to turn to, the node fails.
  executor.screenshots.max_inline_bytes = 16;
  auto refused = run(executor.execute(page.client(), graph, {}));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->steps[1].error,
            "Workflow execution failed: Screenshot of 64 bytes exceeds the 16 bytes a run variable may hold");
  auto store = std::make_shared<MemoryStore>();
  // The limit is still 16. With a store present, the variable receives a small object that points
  // to the file instead of the image.
  executor.screenshots.store = store;
  auto filed = run(executor.execute(page.client(), graph, {}));
  ASSERT_TRUE(filed);
  EXPECT_EQ(core::json::write_compact(*filed->variables.lookup("last_screenshot")),
            R"({"bytes":64,"file":"screenshots/p.jpeg","format":"jpeg"})");
  EXPECT_EQ(store->stored.size(), 1u);
}

}  // namespace
}  // namespace brindlecrest::browser::workflow
