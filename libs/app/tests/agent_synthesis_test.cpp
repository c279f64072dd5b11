// Checked plans made into workflows, workflows described for a model, and plans grounded in the
// page the user has open.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/agent/draft.hpp"
#include "app/agent/plan_check.hpp"
#include "app/agent/synthesis.hpp"
#include "app/agent/workflow_description.hpp"

namespace brindlecrest::app::agent {
namespace {

using proto::EdgeCondition;
using proto::NodeType;

// The value parameter comes before the label, while the braces fill RawPlanStep as action,
// selector, label, value, so the two change places here. All four are strings, and a mixed-up pair
// would still compile: synth_step("type", "#m", "Dear", "Message") means value "Dear" and label
// "Message".
RawPlanStep synth_step(std::string action, std::string selector = {}, std::string value = {}, std::string label = {}) {
  return {std::move(action), std::move(selector), std::move(label), std::move(value)};
}

// Runs the checker on a plan named "Shop". A refused plan records a test failure with its first
// error and yields an empty plan, so the caller goes on without dereferencing a missing result.
// The spaces around the description matter: OneNavigate expects "Buys things" without them.
plan::ValidatedPlan checked(std::vector<RawPlanStep> steps, std::vector<PlanParameter> parameters = {}) {
  auto r = plan::check_plan({"Shop", " Buys things ", std::move(parameters), std::move(steps)});
  EXPECT_TRUE(r) << (r ? "" : r.error().front());
  return r ? std::move(*r) : plan::ValidatedPlan{};
}

// Expects synthesis to succeed and, like checked, returns an empty workflow after recording a
// failure. The author passed here is what OneNavigate compares with wf.author.
proto::WorkflowDefinition synthesized(const plan::ValidatedPlan& p) {
  auto wf = plan::synthesize_workflow(p, plan::kAgentAuthor);
  EXPECT_TRUE(wf) << (wf ? "" : wf.error().display());
  return wf ? std::move(*wf) : proto::WorkflowDefinition{};
}

// "source -> target when Condition" for every edge, in order.
std::vector<std::string> edges_of(const proto::WorkflowDefinition& wf) {
  // The names are picked by the integer value of the condition, so their order must follow the
  // enumerators of EdgeCondition; a reordered enumerator would give wrong names in every edge
  // comparison.
  static constexpr std::string_view kNames[] = {"Always", "OnSuccess", "OnFailure", "OnTrue", "OnFalse"};
  std::vector<std::string> out;
  for (const auto& e : wf.edges) {
    // Checked for each edge on the way: the identifier is built from its two ends, as in
    // "edge-step-start-step-1". The edge lists compared below therefore need no identifiers.
    EXPECT_EQ(e.id.text(), "edge-" + e.source.text() + "-" + e.target.text());
    out.push_back(e.source.text() + " -> " + e.target.text() + " " +
                  std::string(kNames[static_cast<int>(e.condition)]));
  }
  return out;
}

TEST(Synthesis, OneNavigate) {
  plan::ValidatedPlan p = checked({synth_step("navigate", "", "https://shop.example")});
  // Put on the plan after checking, so the checker never sees a parameter that no step refers to.
  // Synthesis has to carry it over all the same.
  p.parameters = {{"email", "Your e-mail"}};
  const auto wf = synthesized(p);
  EXPECT_TRUE(wf.id.text().starts_with("wf-plan-"));
  // The prefix "wf-plan-" takes 8 characters, which leaves 36 for the part that differs from one
  // synthesis to the next.
  EXPECT_EQ(wf.id.text().size(), 8u + 36u);
  EXPECT_EQ(wf.name, "Shop");
  EXPECT_EQ(wf.description, "Buys things");
  EXPECT_EQ(wf.author, "Brindlecrest Agent");
  // Both stamps must come from one reading of the clock or be copied; two separate readings could
  // differ and break this equality.
  EXPECT_EQ(wf.created_at, wf.updated_at);
  EXPECT_TRUE(wf.verify_checksum());
  ASSERT_EQ(wf.nodes.size(), 2u);
  EXPECT_EQ(wf.nodes[0].id.text(), "step-start");
  EXPECT_EQ(wf.nodes[0].position, (proto::NodePosition{250, 100}));
  EXPECT_EQ(wf.nodes[1].id.text(), "step-1");
  // Nodes are stacked downwards in one column: the start node sits at y 100 and the first step at
  // y 200, with x unchanged.
  EXPECT_EQ(wf.nodes[1].position, (proto::NodePosition{250, 200}));
  EXPECT_EQ(wf.nodes[1].kind, (proto::NodeKind{proto::NodeKind::Navigate{"https://shop.example", "domcontentloaded"}}));
  EXPECT_EQ(edges_of(wf), (std::vector<std::string>{"step-start -> step-1 OnSuccess"}));
  ASSERT_EQ(wf.parameters.size(), 1u);
  EXPECT_EQ(wf.parameters[0].name.text(), "email");
  EXPECT_EQ(wf.parameters[0].type, "string");
  EXPECT_EQ(wf.parameters[0].label, "Your e-mail");
  EXPECT_TRUE(wf.parameters[0].required);
}

TEST(Synthesis, BlocksBecomeBranchesAndLoops) {
  const auto p =
      checked({synth_step("navigate", "", "https://shop.example"), synth_step("wait_for_page"),
               synth_step("if_exists_start", "#cookie"), synth_step("click", "#accept"), synth_step("if_end"),
               synth_step("repeat_start", "", "3"), synth_step("scroll", "", "500"), synth_step("repeat_end")});
  const auto wf = synthesized(p);
  std::vector<NodeType> types;
  for (const auto& n : wf.nodes) types.push_back(n.kind.type());
  // Eight raw steps become seven nodes after the start node. The if block takes two, an Evaluate
  // that looks for the element and a Condition that branches on the result, while if_end and
  // repeat_end only close their blocks and produce none.
  EXPECT_EQ(types, (std::vector<NodeType>{NodeType::Start, NodeType::Navigate, NodeType::Wait, NodeType::Evaluate,
                                          NodeType::Condition, NodeType::Click, NodeType::Loop, NodeType::Scroll}));
  // The Condition, step-4, leads to the click on OnTrue and straight to the loop on OnFalse, where
  // the click also arrives. The loop, step-6, enters its body on OnTrue and the body's last node
  // returns to it. Nothing follows the loop, so it has no OnFalse edge.
  EXPECT_EQ(edges_of(wf), (std::vector<std::string>{
                              "step-start -> step-1 OnSuccess", "step-1 -> step-2 OnSuccess",
                              "step-2 -> step-3 OnSuccess", "step-3 -> step-4 OnSuccess", "step-4 -> step-5 OnTrue",
                              "step-5 -> step-6 OnSuccess", "step-4 -> step-6 OnFalse", "step-6 -> step-7 OnTrue",
                              "step-7 -> step-6 OnSuccess"}));
  const auto& eval = std::get<proto::NodeKind::Evaluate>(wf.nodes[3].kind.value);
  EXPECT_EQ(eval.expression, R"(!!document.querySelector("#cookie"))");
  // The variable is named after the Evaluate node that fills it, with an underscore for the
  // hyphen: step-3 gives agent_if_step_3. Names made this way stay distinct when a plan has
  // several if blocks.
  EXPECT_EQ(eval.return_variable, (proto::VariablePath{{"agent_if_step_3"}}));
  EXPECT_EQ(std::get<proto::NodeKind::Wait>(wf.nodes[2].kind.value).wait,
            (proto::WaitKind{proto::WaitKind::DomStable{10000}}));
  EXPECT_EQ(std::get<proto::NodeKind::Loop>(wf.nodes[6].kind.value).loop,
            (proto::LoopKind{proto::LoopKind::Count{3}}));
  EXPECT_EQ(wf.nodes[5].position.x, 250);  // the first level stays in the main column

  // Only the identifier, the time stamps and the checksum differ between two syntheses.
  auto again = synthesized(p);
  EXPECT_NE(again.id, wf.id);
  again.id = wf.id;
  again.created_at = wf.created_at;
  again.updated_at = wf.updated_at;
  again.checksum = wf.checksum;
  EXPECT_EQ(again, wf);
}

TEST(Synthesis, BranchExitsAndDepth) {
  // if_missing_start with only a then-list: entered on OnFalse; the next node is reached from both.
  auto missing = synthesized(checked(
      {synth_step("if_missing_start", "#a"), synth_step("click", "#b"), synth_step("if_end"), synth_step("reload")}));
  // The Evaluate node still asks whether the element exists; the reversal lies in the edges alone.
  // The click, step-3, is entered on OnFalse, and when "#a" is present the OnTrue edge skips it
  // and goes to the reload, step-4.
  EXPECT_EQ(edges_of(missing), (std::vector<std::string>{
                                   "step-start -> step-1 OnSuccess", "step-1 -> step-2 OnSuccess",
                                   "step-2 -> step-3 OnFalse", "step-3 -> step-4 OnSuccess", "step-2 -> step-4 OnTrue"}));
  // Only an else-list: the condition reaches it and, directly, the next node.
  auto only_else = synthesized(checked({synth_step("if_exists_start", "#a"), synth_step("else"),
                                        synth_step("click", "#b"), synth_step("if_end"), synth_step("reload")}));
  // Exits of the then side are joined to the next node before those of the else side. The empty
  // then side leaves the Condition's own OnTrue edge open, so that edge to step-4 comes ahead of
  // the one from the click.
  EXPECT_EQ(edges_of(only_else), (std::vector<std::string>{
                                     "step-start -> step-1 OnSuccess", "step-1 -> step-2 OnSuccess",
                                     "step-2 -> step-3 OnFalse", "step-2 -> step-4 OnTrue",
                                     "step-3 -> step-4 OnSuccess"}));
  // A repeat ending with an if block: back edges from the branch end and from the condition.
  auto loop_if = synthesized(checked({synth_step("repeat_start", "", "2"), synth_step("if_exists_start", "#a"),
                                      synth_step("repeat_start", "", "2"), synth_step("click", "#b"),
                                      synth_step("repeat_end"), synth_step("if_end"), synth_step("repeat_end")}));
  // The outer loop is step-1, the if block steps 2 and 3, the inner loop step-4 and its click
  // step-5. When the inner loop is done it leaves on OnFalse, and since the if block is the last
  // thing in the outer body, that exit returns to step-1. The Condition's OnFalse exit returns
  // there too.
  EXPECT_EQ(edges_of(loop_if), (std::vector<std::string>{
                                   "step-start -> step-1 OnSuccess", "step-1 -> step-2 OnTrue",
                                   "step-2 -> step-3 OnSuccess", "step-3 -> step-4 OnTrue",
                                   "step-4 -> step-5 OnTrue", "step-5 -> step-4 OnSuccess", "step-4 -> step-1 OnFalse",
                                   "step-3 -> step-1 OnFalse"}));
  std::vector<double> xs;
  for (const auto& n : loop_if.nodes) xs.push_back(n.position.x);
  // Each nesting level after the first shifts a node 40 to the right. The start node and outer
  // loop are at the top and the if nodes one level in, all at 250; the inner loop is two levels in
  // at 290, and its click three levels in at 330.
  EXPECT_EQ(xs, (std::vector<double>{250, 250, 250, 250, 290, 330}));
}

TEST(Synthesis, BlocksNotMadeByTheCheckerAreRefused) {
  plan::ValidatedPlan p{"x", "", {}, {}};
  // The blocks are built by hand without check_plan, so this shows that synthesis itself refuses
  // an empty body. An empty repeat would have no node for the loop's OnTrue edge to enter.
  p.blocks.push_back({plan::PlanBlock::Repeat{2, {}}});
  auto r = plan::synthesize_workflow(p, "me");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Validation error: A repeat block has no steps to repeat");
  // Both step lists are empty here. One empty list is fine, as BranchExitsAndDepth shows for each
  // side; it takes two to be refused.
  p.blocks = {{plan::PlanBlock::If{{"#a", {}, {}}, {}, {}, true}}};
  EXPECT_EQ(plan::synthesize_workflow(p, "me").error().display(), "Validation error: An if block has no steps to run");
}

TEST(ElementCheck, WrittenAndReadBack) {
  const std::string quote = R"(a[title="x"])";
  const std::string expr = plan::element_check_expression(quote);
  // The selector is embedded as a double-quoted JavaScript string, so its own quotes need a
  // backslash. Without the escape, the quote before x would end the string early and the
  // expression would no longer parse.
  EXPECT_EQ(expr, R"(!!document.querySelector("a[title=\"x\"]"))");
  EXPECT_EQ(plan::parse_element_check(expr), quote);
  EXPECT_EQ(plan::parse_element_check(R"(!!document.querySelector("#a" ))"), std::nullopt);
  EXPECT_EQ(plan::parse_element_check(R"(!!document.querySelector('#a'))"), std::nullopt);
  EXPECT_EQ(plan::parse_element_check("!!document.querySelector()"), std::nullopt);
  EXPECT_EQ(plan::parse_element_check(R"(!!document.querySelector("\u0023a"))"), std::nullopt);  // not the written form
}

TEST(WorkflowDescription, NodesAndEdgesByIdentifier) {
  auto p =
      checked({synth_step("navigate", "", "{{parameters.start}}"), synth_step("wait_for_page"),
               synth_step("type", "#pw", "{{parameters.password}}"), synth_step("type", "#q", "hello"),
               synth_step("type", "#m", "Dear {{parameters.start}}", "Message"), synth_step("if_exists_start", "#ok"),
               synth_step("click", "#ok"), synth_step("if_end"), synth_step("repeat_start", "", "2"),
               synth_step("scroll", "", "-2.5"), synth_step("repeat_end"), synth_step("wait", "", "800")},
              {{"start", "Start"}, {"password", "Password"}});
  auto wf = synthesized(p);
  // These edits after synthesis bring in what the plan above does not supply: a name with quotes
  // and a line break, a retry policy and a node title.
  wf.name = "Say \"hi\"\n";
  wf.nodes[1].policy.max_retries = 2;
  wf.nodes[1].policy.continue_on_error = true;
  // The label is shown as the node's title, trimmed at both ends and with its inner quotes
  // escaped; the other key, "mode", does not appear in the description.
  wf.nodes[2].data = proto::JsonValue::object({{"label", proto::JsonValue(" Let it \"settle\"\n")}, {"mode", proto::JsonValue("x")}});
  const std::string text = plan::describe_workflow(wf);
  // Typed text without a placeholder is replaced by its length, so "hello" shows as 5 chars, while
  // text holding a placeholder is printed whole, as with "Dear {{parameters.start}}". The name's
  // line break is written as \n, which keeps one line for each node and edge. Default policies are
  // not mentioned; step-1 shows its retries because they were set above.
  EXPECT_EQ(text,
            "workflow \"Say \\\"hi\\\"\\n\" (12 nodes, 13 edges)\n"
            "parameters: start, password\n"
            "node step-start Start\n"
            "node step-1 Navigate url=\"{{parameters.start}}\" retries=2 continue_on_error\n"
            "node step-2 Wait title=\"Let it \\\"settle\\\"\" until the page settles, up to 10000ms\n"
            "node step-3 TypeText selector=\"#pw\" text=\"{{parameters.password}}\"\n"
            "node step-4 TypeText selector=\"#q\" text=\"<literal text, 5 chars>\"\n"
            "node step-5 TypeText selector=\"#m\" label=\"Message\" text=\"Dear {{parameters.start}}\"\n"
            "node step-6 Evaluate checks whether \"#ok\" exists\n"
            "node step-7 Condition if it exists (OnTrue when it does, OnFalse when it does not)\n"
            "node step-8 Click selector=\"#ok\"\n"
            "node step-9 Loop repeats 2 times\n"
            "node step-10 Scroll by -2.5px\n"
            "node step-11 Wait fixed 800ms\n"
            "edge step-start -> step-1 when OnSuccess\n"
            "edge step-1 -> step-2 when OnSuccess\n"
            "edge step-2 -> step-3 when OnSuccess\n"
            "edge step-3 -> step-4 when OnSuccess\n"
            "edge step-4 -> step-5 when OnSuccess\n"
            "edge step-5 -> step-6 when OnSuccess\n"
            "edge step-6 -> step-7 when OnSuccess\n"
            "edge step-7 -> step-8 when OnTrue\n"
            "edge step-8 -> step-9 when OnSuccess\n"
            "edge step-7 -> step-9 when OnFalse\n"
            "edge step-9 -> step-10 when OnTrue\n"
            "edge step-10 -> step-9 when OnSuccess\n"
            "edge step-9 -> step-11 when OnFalse");
}

TEST(WorkflowDescription, LookAlikesAreNotRecognised) {
  proto::WorkflowDefinition wf;
  wf.name = "w";
  // Builds nodes directly, without plan or synthesis, so they can take forms the synthesizer would
  // not write. No edges are added, and the description still works with none.
  auto add = [&](std::string id, proto::NodeKind kind) {
    proto::WorkflowNode n;
    n.id = proto::StepId(id);
    n.kind = std::move(kind);
    wf.nodes.push_back(std::move(n));
  };
  // One space before the closing parenthesis is enough to make this ordinary JavaScript for the
  // description, which then gives its length of 31 characters and not the code itself.
  add("e", {proto::NodeKind::Evaluate{R"(!!document.querySelector("#a" ))", std::nullopt}});
  // The variable has a name that synthesis could have made, but no step-3 fills it here and the
  // comparison is with false. The description therefore says just "Condition" and claims nothing
  // about an element.
  add("c", {proto::NodeKind::Condition{{proto::Operand::variable({{"agent_if_step_3"}}), proto::ComparisonOperator::Eq,
                                        proto::Operand::literal(proto::JsonValue(false))}}});
  // The length counts characters, not bytes: "héllo" takes 6 bytes in UTF-8 and is reported as 5.
  // With no selector the text goes to whatever has the focus.
  add("t", {proto::NodeKind::TypeText{"héllo", std::nullopt, std::nullopt, std::nullopt}});
  add("s", {proto::NodeKind::Scroll{std::nullopt, std::nullopt}});
  EXPECT_EQ(plan::describe_workflow(wf),
            "workflow \"w\" (4 nodes, 0 edges)\n"
            "node e Evaluate runs JavaScript (31 chars)\n"
            "node c Condition\n"
            "node t TypeText into the focused element, text=\"<literal text, 5 chars>\"\n"
            "node s Scroll by 0px");
}

// The two elements differ where grounding must tell them apart: e12 has an XPath and a plain
// label, e13 has no XPath and a label with spaces around it.
browser::page_snapshot::PageSnapshot page() {
  browser::page_snapshot::PageSnapshot s;
  s.url = "https://shop.example/";
  browser::page_snapshot::SnapshotElement search;
  search.ref_id = "e12";
  search.tag = "input";
  search.label = "Search";
  search.selector = "#q";
  search.xpath = "//input[@id='q']";
  browser::page_snapshot::SnapshotElement buy;
  buy.ref_id = "e13";
  buy.tag = "button";
  buy.label = " Buy now ";
  buy.selector = "button[data-testid=\"buy\"]";
  s.elements = {search, buy};
  return s;
}

TEST(DraftGrounding, RefsBecomeVerifiedTargets) {
  RawWorkflowPlan raw{"Find",
                      "",
                      {},
                      {synth_step("navigate", "", "https://shop.example"), synth_step("type", " e12 ", "socks"),
                       synth_step("click", "ref:e13"), synth_step("hover", "ref: e12"), synth_step("click", "REF:e12"),
                       synth_step("click", "#other")}};
  // Rewrites the selectors in raw in place and returns one entry for each step, empty where
  // nothing was grounded. The spaces in " e12 " and "ref: e12" are tolerated, but the prefix is
  // case-sensitive, so "REF:e12" stays as it was.
  const auto entries = draft::ground_step_refs(raw, page());
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_FALSE(entries[0]);
  EXPECT_EQ(entries[1], (proto::SelectorConfig{"#q", std::string("//input[@id='q']"), std::nullopt}));
  // The button's label is kept, trimmed, as the third member, while the input above leaves that
  // member empty despite its label "Search". The missing XPath becomes nullopt rather than an
  // empty string.
  EXPECT_EQ(entries[2], (proto::SelectorConfig{"button[data-testid=\"buy\"]", std::nullopt, std::string("Buy now")}));
  EXPECT_TRUE(entries[3]);
  EXPECT_FALSE(entries[4]);
  EXPECT_FALSE(entries[5]);
  EXPECT_EQ(raw.steps[1].selector, "#q");
  EXPECT_EQ(raw.steps[4].selector, "REF:e12");
  // Index 6 is one past the last entry and must give an empty result instead of reading beyond the
  // vector.
  EXPECT_FALSE(draft::grounded_target_at(entries, 6));

  auto p = plan::check_plan(raw);
  ASSERT_TRUE(p);
  // False because steps 4 and 5 carry selectors that did not come from the page. The targets that
  // were grounded are still written into the plan, which the next lines check. The plan has to be
  // checked after grounding, since check_plan must see the rewritten selectors.
  EXPECT_FALSE(draft::apply_grounded_targets(raw, entries, *p));
  // With no if or repeat blocks in this plan, block numbers match step numbers, so blocks[1] is
  // the typing step. In the workflow it is step-2, because numbering there starts at 1.
  const auto& typed = std::get<plan::PlanBlock::Type>(p->blocks[1].value);
  EXPECT_EQ(typed.target.fallback_xpath, "//input[@id='q']");
  const std::string text = plan::describe_workflow(synthesized(*p));
  EXPECT_NE(text.find("node step-2 TypeText selector=\"#q\" +xpath_fallback text="), std::string::npos) << text;

  RawWorkflowPlan all_from_page{
      "Find", "", {}, {synth_step("click", "e13"), synth_step("navigate", "", "https://a.example")}};
  const auto grounded = draft::ground_step_refs(all_from_page, page());
  auto q = plan::check_plan(all_from_page);
  ASSERT_TRUE(q);
  // The navigate step has no selector and so does not count against the result; the click, the one
  // step with a selector, was grounded.
  EXPECT_TRUE(draft::apply_grounded_targets(all_from_page, grounded, *q));
  // Without a page there are no entries: any selector block is not grounded; none at all is.
  auto r = plan::check_plan(all_from_page);
  // The click's selector was already rewritten to the page's own by the earlier call, yet the
  // result is false: grounding is judged by the entries, not by how the selector looks.
  EXPECT_FALSE(draft::apply_grounded_targets(all_from_page, {}, *r));
  RawWorkflowPlan no_selector{"Open", "", {}, {synth_step("navigate", "", "https://a.example")}};
  auto s = plan::check_plan(no_selector);
  EXPECT_TRUE(draft::apply_grounded_targets(no_selector, {}, *s));
}

}  // namespace
}  // namespace brindlecrest::app::agent
