/*
 * Compiles small workflow bundles and checks either the resolved CompiledWorkflow or the exact
 * text of the error. The helpers build valid graphs that a test then breaks in one place, and
 * compile() supplies the default limits and the full capability set unless a test passes its own.
 * Several inputs break two rules at once, and the expected text then fixes which check runs first.
 * The last tests cover the error debug texts and the clamping of durations and counts.
 */
#include <gtest/gtest.h>

#include "proto/compile.hpp"
#include "proto/tests/fixtures.hpp"

namespace brindlecrest::proto {
namespace {

using namespace testing;
using K = NodeKind;
using EK = WorkflowValidationErrorKind;

// A start node followed by a chain of reloads, plus `extra_edges` parallel copies of the
// first edge: `nodes` nodes and nodes - 1 + extra_edges edges, all valid.
WorkflowDefinition chain(std::string id, std::size_t nodes, std::size_t extra_edges = 0) {
  // Nodes are named n0 to n(nodes - 1), with n0 as the start. For example, chain("a", 500, 501)
  // has 499 chain edges plus 501 copies, 1000 in all.
  WorkflowDefinition d = workflow(std::move(id), {start("n0")});
  for (std::size_t i = 1; i < nodes; ++i) {
    d.nodes.push_back(reload("n" + std::to_string(i)));
    d.edges.push_back(edge("e" + std::to_string(i), "n" + std::to_string(i - 1), "n" + std::to_string(i)));
  }
  // The copies share the id "x" and both ends. They raise the edge count without adding nodes or a
  // cycle, but they need n1, so `nodes` must be at least 2 when there are any.
  for (std::size_t i = 0; i < extra_edges; ++i) d.edges.push_back(edge("x", "n0", "n1"));
  return d;
}

WorkflowBundle bundle(WorkflowDefinition root, std::vector<WorkflowDefinition> deps = {}) {
  WorkflowBundle b{std::move(root), {}};
  for (auto& d : deps) {
    // The id is copied before the definition is moved, so the map key does not depend on when the
    // move takes place.
    WorkflowId key = d.id;
    b.dependencies.emplace(std::move(key), std::move(d));
  }
  return b;
}

// Shadows the member function with defaults, so a test names capabilities only when they matter to
// it.
core::Result<CompiledWorkflow, WorkflowValidationError> compile(const WorkflowBundle& b,
                                                                const CapabilitySet& caps = Capability::full_set()) {
  return b.compile(CompileLimits{}, caps);
}

void expect_error(const core::Result<CompiledWorkflow, WorkflowValidationError>& r, const std::string& display) {
  // A fatal failure leaves only this helper, before error() would be read on a success. The
  // calling test carries on with its next case.
  ASSERT_FALSE(r.has_value()) << "compiled, expected: " << display;
  EXPECT_EQ(r.error().display(), display);
}

TEST(WorkflowCompile, LimitsPassAtTheirValueAndFailAboveIt) {
  // 4 x 500 nodes and 4 x 1000 edges: every limit reached exactly.
  auto at_limit = [] {
    // The lambda builds a fresh bundle for each block, so that one block's extra node or edge does
    // not reach the next.
    return bundle(chain("root", 500, 501), {chain("a", 500, 501), chain("b", 500, 501), chain("c", 500, 501)});
  };
  {
    auto r = compile(at_limit());
    // The streamed text is evaluated only when the assertion fails, so error() is not called on a
    // compiled workflow.
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(r->nodes.size(), 500u);
    EXPECT_EQ(r->dependencies.size(), 3u);
  }
  {
    auto b = at_limit();
    // The root now has 501 nodes, over its own limit as well, and the new node is unreachable. The
    // expected text shows that the total is checked before both.
    b.root.nodes.push_back(reload("extra"));
    expect_error(compile(b), "Limit exceeded: Total nodes (2001) exceeds maximum limit (2000)");
  }
  {
    auto b = at_limit();
    // This dependency reaches 1001 edges, so here too the total is reported ahead of the
    // per-workflow limit.
    b.dependencies.begin()->second.edges.push_back(edge("x", "n0", "n1"));
    expect_error(compile(b), "Limit exceeded: Total edges (4001) exceeds maximum limit (4000)");
  }
  // 501 nodes stay far below the total of 2000, which leaves the per-workflow limit as the one
  // that fails.
  expect_error(compile(bundle(chain("big", 501))),
               "Limit exceeded: Workflow 'big' nodes (501) exceeds per-workflow limit (500)");
  // The root never calls 'dense', yet its 1 + 1000 edges are still counted: limits apply to each
  // workflow in the bundle, called or not.
  expect_error(compile(bundle(chain("root", 3), {chain("dense", 2, 1000)})),
               "Limit exceeded: Workflow 'dense' edges (1001) exceeds per-workflow limit (1000)");
}

// Each bundle here is over the node limit and also breaks an earlier rule, and the earlier rule
// has to win.
TEST(WorkflowCompile, PerWorkflowLimitComesAfterCallGraphAndCapabilities) {
  auto big = chain("big", 501);
  big.nodes.push_back(call("c", "nowhere"));
  expect_error(compile(bundle(big)), "Missing dependency workflow 'nowhere'");
  // The call has to go first, or the missing dependency would be reported again instead of the
  // denied capability.
  big.nodes.pop_back();
  big.nodes.push_back(node("ev", K{K::Evaluate{"1", std::nullopt}}));
  expect_error(compile(bundle(big), {}), "Capability denied: node 'ev' requires capability EvaluateScript not granted");
}

// The rows also fix the order of checks. An edge into the start node is reported before its
// unknown source 'ghost', and when both ends are unknown the source is named. A condition node on
// a cycle does not make it a controlled one, unlike a loop node. An empty workflow gets the same
// error as one without a start.
TEST(WorkflowCompile, GraphChecksInOrder) {
  const struct {
    const char* name;
    WorkflowDefinition def;
    const char* error;
  } cases[] = {
      {"no nodes", workflow("w"), "Workflow must contain exactly one start node"},
      {"no start", workflow("w", {reload("r")}), "Workflow must contain exactly one start node"},
      {"two starts", workflow("w", {start("a"), start("b")}), "Workflow cannot contain multiple start nodes"},
      {"incoming to start from unknown node", workflow("w", {start("s")}, {edge("e", "ghost", "s")}),
       "Start node 's' cannot have incoming edges"},
      {"both ends unknown", workflow("w", {start("s")}, {edge("e", "x", "y")}),
       "Node 'x' referenced in edge was not found"},
      {"unknown target", workflow("w", {start("s")}, {edge("e", "s", "y")}),
       "Node 'y' referenced in edge was not found"},
      {"orphan", workflow("w", {start("s"), reload("a"), reload("b")}, {edge("e", "s", "b")}),
       "Node 'a' is an orphan (unreachable from start node)"},
      {"cycle through condition",
       workflow("w", {start("s"), condition("c"), reload("body")},
                {edge("1", "s", "c"), edge("2", "c", "body"), edge("3", "body", "c")}),
       "Uncontrolled cycle detected involving node 'c'"},
      {"self edge", workflow("w", {start("s"), reload("r")}, {edge("1", "s", "r"), edge("2", "r", "r")}),
       "Uncontrolled cycle detected involving node 'r'"},
      // The controlled edge into the loop and the cycle edges share one id: only the
      // former may be left out.
      {"repeated edge id on an uncontrolled cycle",
       workflow("w", {start("s"), loop("l"), reload("a"), reload("b")},
                {edge("e", "s", "l"), edge("e", "l", "a"), edge("e", "a", "b"), edge("e", "b", "a")}),
       "Uncontrolled cycle detected involving node 'a'"},
      {"duplicate node id", workflow("w", {start("s"), reload("r"), reload("r")}, {edge("1", "s", "r")}),
       "Invalid node configuration for 'r': duplicate node id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_error(compile(bundle(c.def)), c.error);
  }
}

// A cycle that runs through a loop node is accepted, even the edge from a loop to itself. The same
// self edge on a reload node is an error in GraphChecksInOrder.
TEST(WorkflowCompile, LoopsControlTheirCycles) {
  const WorkflowDefinition ok[] = {
      workflow("w", {start("s"), loop("l"), reload("body")},
               {edge("1", "s", "l"), edge("2", "l", "body", EdgeCondition::OnTrue), edge("3", "body", "l")}),
      workflow("w", {start("s"), loop("l")}, {edge("1", "s", "l"), edge("2", "l", "l")}),
  };
  for (const auto& def : ok) {
    auto r = compile(bundle(def));
    EXPECT_TRUE(r.has_value()) << r.error().display();
  }
}

// Covers how edges turn into successors for each kind of node. An unconditional edge out of a
// condition sets both next and on_true. A loop takes its first two unconditional edges as body and
// exit, and its next stays empty.
TEST(WorkflowCompile, ResolvesSuccessorsAndOrder) {
  auto def = workflow("w", {start("s"), condition("c"), loop("l"), reload("a"), reload("b"), reload("z")},
                      {edge("1", "s", "c"), edge("2", "c", "l"),  // Always: next and on_true
                       edge("3", "l", "a"), edge("4", "l", "b"),  // loop body, then exit
                       edge("5", "l", "z"),                       // ignored
                       edge("6", "a", "l"), edge("7", "a", "z", EdgeCondition::OnFailure)});
  def.variables = {{"v", JsonValue(1)}};
  def.name = "W";
  auto r = compile(bundle(def));
  ASSERT_TRUE(r.has_value()) << r.error().display();
  const CompiledWorkflow& w = *r;
  EXPECT_EQ(w.entry, StepId("s"));
  EXPECT_EQ(w.name, "W");
  EXPECT_EQ(w.variables, def.variables);
  // An unknown id gives a null pointer, not an error, so callers have to test the result.
  EXPECT_EQ(w.node(StepId("nope")), nullptr);

  const CompiledNode* c = w.node(StepId("c"));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->node_type, NodeType::Condition);
  EXPECT_EQ(c->next, StepId("l"));
  EXPECT_EQ(c->on_true, StepId("l"));
  // The condition has no OnFalse edge, and the unconditional one does not fill in for it.
  EXPECT_EQ(c->on_false, std::nullopt);
  EXPECT_EQ(c->branch.kind, NodeBranch::Kind::Condition);
  EXPECT_EQ(c->branch.on_true, StepId("l"));

  const CompiledNode* l = w.node(StepId("l"));
  EXPECT_EQ(l->loop_body, StepId("a"));
  EXPECT_EQ(l->loop_exit, StepId("b"));
  EXPECT_EQ(l->next, std::nullopt);
  EXPECT_EQ(l->branch.body, StepId("a"));
  EXPECT_EQ(l->branch.exit, StepId("b"));

  EXPECT_EQ(w.node(StepId("a"))->next, StepId("l"));  // first edge, whatever its condition
  EXPECT_EQ(w.node(StepId("z"))->next, std::nullopt);

  // Every edge that is not into the loop goes forward in `order`.
  ASSERT_EQ(w.order.size(), def.nodes.size());
  // An id absent from `order` would get position 6, one past the last index of the six nodes.
  auto pos = [&](const StepId& id) { return std::find(w.order.begin(), w.order.end(), id) - w.order.begin(); };
  for (const auto& e : def.edges) {
    // Skips edges 2 and 6. Edge 6 closes the cycle from a back to l and cannot go forward, because
    // edge 3 already puts l before a.
    if (e.target == StepId("l")) continue;
    // Edge 5 sets no successor but still counts here, so l has to come before z.
    EXPECT_LT(pos(e.source), pos(e.target)) << e.id.text();
  }
}

// With two OnFalse edges out of c, the later one (to b) wins. On the loop, OnFalse names the exit
// directly, so the unconditional edge after it becomes the body although it is second in the list.
TEST(WorkflowCompile, LaterBranchEdgesReplaceEarlierOnes) {
  auto def = workflow(
      "w", {start("s"), condition("c"), loop("l"), reload("a"), reload("b")},
      {edge("1", "s", "c"), edge("2", "c", "a", EdgeCondition::OnFalse), edge("3", "c", "b", EdgeCondition::OnFalse),
       edge("4", "c", "l", EdgeCondition::OnTrue), edge("5", "l", "a", EdgeCondition::OnFalse), edge("6", "l", "b")});
  auto r = compile(bundle(def));
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(r->node(StepId("c"))->on_false, StepId("b"));
  EXPECT_EQ(r->node(StepId("c"))->on_true, StepId("l"));
  // Edges that carry only OnTrue or OnFalse leave next empty.
  EXPECT_EQ(r->node(StepId("c"))->next, std::nullopt);
  EXPECT_EQ(r->node(StepId("l"))->loop_exit, StepId("a"));
  EXPECT_EQ(r->node(StepId("l"))->loop_body, StepId("b"));
}

// Builds a workflow that calls the given ids in list order, one call node each. A repeated id
// gives two separate call nodes.
WorkflowDefinition caller(std::string id, std::vector<std::string> calls) {
  WorkflowDefinition d = workflow(std::move(id), {start("s")});
  for (std::size_t i = 0; i < calls.size(); ++i) {
    d.nodes.push_back(call("c" + std::to_string(i), calls[i]));
    // Each call hangs directly off the start node, so none is an orphan and only the call graph
    // can fail.
    d.edges.push_back(edge("e" + std::to_string(i), "s", "c" + std::to_string(i)));
  }
  return d;
}

// The root has depth 0, so root, A, B, C reaches depth 3 and passes, while a D below C is one too
// deep. A workflow reached along two paths is no cycle; only one that is still on the current path
// counts.
TEST(WorkflowCompile, CallGraphCyclesDepthAndMissingDependencies) {
  const struct {
    const char* name;
    WorkflowBundle b;
    const char* error;  // nullptr: compiles
  } cases[] = {
      {"self call", bundle(caller("root", {"root"})), "Call graph cycle detected involving workflow 'root'"},
      {"A calls B calls A", bundle(caller("root", {"A"}), {caller("A", {"B"}), caller("B", {"A"})}),
       "Call graph cycle detected involving workflow 'A'"},
      {"dependency calls the root", bundle(caller("root", {"A"}), {caller("A", {"root"})}),
       "Call graph cycle detected involving workflow 'root'"},
      {"depth three", bundle(caller("root", {"A"}), {caller("A", {"B"}), caller("B", {"C"}), caller("C", {})}),
       nullptr},
      {"depth four",
       bundle(caller("root", {"A"}), {caller("A", {"B"}), caller("B", {"C"}), caller("C", {"D"}), caller("D", {})}),
       "Call depth exceeded maximum limit 3"},
      {"missing at depth three beats depth",
       bundle(caller("root", {"A"}), {caller("A", {"B"}), caller("B", {"C"}), caller("C", {"D"})}),
       "Missing dependency workflow 'D'"},
      {"no dependencies", bundle(caller("root", {"child"})), "Missing dependency workflow 'child'"},
      {"diamond", bundle(caller("root", {"A", "B", "A"}), {caller("A", {"C"}), caller("B", {"C"}), caller("C", {})}),
       nullptr},
      // A was walked cleanly at depth 1; met again at depth 3 it must still fail on depth.
      {"shared workflow met deeper later",
       bundle(caller("root", {"A", "B"}),
              {caller("A", {"C"}), caller("B", {"E"}), caller("E", {"A"}), caller("C", {})}),
       "Call depth exceeded maximum limit 3"},
  };
  // Every row uses the full capability set and tiny graphs, so neither capabilities nor size
  // limits can cause an error.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = compile(c.b);
    if (c.error) {
      expect_error(r, c.error);
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().display();
      // The compiled dependencies sit in one flat map on the root, keyed by their own id. Nested
      // ones such as C under B are found there too, not inside B.
      for (const auto& [key, dep] : r->dependencies) {
        EXPECT_EQ(dep.id, key);
        EXPECT_TRUE(dep.dependencies.empty());
      }
    }
  }
}

// The path belongs to the caller. Whatever the walk adds to it has to come off on the error return
// as well, or a later walk with the same vector would see calls that are no longer active.
TEST(WorkflowCompile, WalkLeavesTheCallersPathAsItWas) {
  auto b = bundle(caller("root", {"A"}), {caller("A", {"A"})});
  // The entry is made up and matches no workflow in the bundle, so it cannot cause the cycle
  // itself.
  std::vector<WorkflowId> path{WorkflowId("outer")};
  auto r = b.walk_call_graph(b.root, 3, path, 0);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, EK::CallGraphCycleDetected);
  EXPECT_EQ(path, std::vector<WorkflowId>{WorkflowId("outer")});
}

TEST(WorkflowCompile, NodesNeedTheirCapabilities) {
  // The edge points at the id "n", so a node passed in here must use that id to be reachable.
  auto with = [](WorkflowNode n) { return bundle(workflow("w", {start("s"), std::move(n)}, {edge("1", "s", "n")})); };
  auto nav = with(navigate("n", "https://shop.example.test/"));
  auto eval = with(node("n", K{K::Evaluate{"1", std::nullopt}}));
  auto full = with(node("n", K{K::Screenshot{ScreenshotMode::FullPage, {}, ImageFormat::Png}}));
  auto view = with(node("n", K{K::Screenshot{ScreenshotMode::Viewport, {}, ImageFormat::Png}}));
  auto clip = with(node("n", K{K::Screenshot{ScreenshotMode::Clip, {}, ImageFormat::Png}}));
  const CapabilitySet none;
  // Holds two Navigate scopes, and neither admits shop.example.test. Having some Navigate
  // capability is not enough; one of its scopes has to admit the node's URL.
  const CapabilitySet other_domain{Capability::navigate(NavigationScope::test_domains({"b.test"})),
                                   Capability::navigate(NavigationScope::localhost_only())};
  // The node's host is a subdomain of example.test, which a test_domains scope covers.
  const CapabilitySet right_domain{Capability::navigate(NavigationScope::test_domains({"example.test"}))};

  // The text is the same whichever scopes were granted. other_domain even contains LocalhostOnly
  // and still gets it, so it does not say which scope would admit the URL.
  const std::string nav_denied = "Capability denied: node 'n' requires capability Navigate(LocalhostOnly) not granted";
  expect_error(compile(nav, none), nav_denied);
  expect_error(compile(nav, other_domain), nav_denied);
  EXPECT_TRUE(compile(nav, right_domain).has_value());
  expect_error(compile(eval, none), "Capability denied: node 'n' requires capability EvaluateScript not granted");
  expect_error(compile(full, right_domain),
               "Capability denied: node 'n' requires capability FullPageScreenshot not granted");
  // Of the screenshot modes only FullPage needs a capability. Viewport and Clip compile with an
  // empty set, Clip even without a region.
  EXPECT_TRUE(compile(view, none).has_value());
  EXPECT_TRUE(compile(clip, none).has_value());
  for (const auto* b : {&nav, &eval, &full}) {
    EXPECT_TRUE(compile(*b, CapabilityGrant::unrestricted().capabilities).has_value());
  }
}

// debug() gives the error kind and its arguments, with ids wrapped in their type name, whereas
// display() gives the sentence the other tests compare.
TEST(WorkflowValidationError, DebugTexts) {
  using E = WorkflowValidationError;
  EXPECT_EQ(E::missing_start_node().debug(), "MissingStartNode");
  EXPECT_EQ(E::cycle_detected(StepId("a")).debug(), "CycleDetected(StepId(\"a\"))");
  EXPECT_EQ(E::invalid_node(StepId("a"), "why").debug(), "InvalidNode(StepId(\"a\"), \"why\")");
  EXPECT_EQ(E::capability_denied(StepId("n"), Capability::evaluate_script()).debug(),
            "CapabilityDenied(StepId(\"n\"), EvaluateScript)");
  EXPECT_EQ(E::call_depth_exceeded(3).debug(), "CallDepthExceeded(3)");
  EXPECT_EQ(E::missing_dependency(WorkflowId("d")).debug(), "MissingDependency(WorkflowId(\"d\"))");
  EXPECT_EQ(E::invalid_edge("x").display(), "Invalid edge configuration: x");
  EXPECT_EQ(E::other("x").display(), "Compilation error: x");
}

TEST(Durations, SaturateInsteadOfOverflowing) {
  using std::chrono::milliseconds;
  EXPECT_EQ(saturating_ms(1500), milliseconds(1500));
  // The millisecond count is signed, so a plain conversion of UINT64_MAX could not hold the value;
  // it is clamped to the maximum.
  EXPECT_EQ(saturating_ms(UINT64_MAX), milliseconds::max());
  // Adding 1 to the maximum directly would overflow a signed integer, which is undefined
  // behaviour.
  EXPECT_EQ(saturating_add(milliseconds::max(), milliseconds(1)), milliseconds::max());
  EXPECT_EQ(saturating_add(milliseconds(2), milliseconds(3)), milliseconds(5));
  // The outer parentheses keep the commas in the braces from splitting the macro's arguments.
  EXPECT_EQ((ExecutionPolicy{UINT64_MAX, {}, false}.timeout()), milliseconds::max());
  // A policy without a timeout gives an empty result, which callers must keep apart from a timeout
  // of zero.
  EXPECT_EQ(ExecutionPolicy{}.timeout(), std::nullopt);
  EXPECT_EQ(WaitKind{WaitKind::DomStable{UINT64_MAX}}.duration(), milliseconds::max());
  EXPECT_EQ(WaitKind{WaitKind::Duration{250}}.duration(), milliseconds(250));
  EXPECT_EQ(LoopKind{LoopKind::Count{UINT64_MAX}}.iteration_limit(), SIZE_MAX);
  // ForEach carries no count, so there is no limit to report, unlike Count.
  EXPECT_EQ((LoopKind{LoopKind::ForEach{}}.iteration_limit()), std::nullopt);
}

}  // namespace
}  // namespace brindlecrest::proto
