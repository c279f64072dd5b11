// The fixed review rules of workflows, and the review by a scripted model on loopback.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/agent/review.hpp"
#include "app/agent/review_ai.hpp"
#include "app/agent/synthesis.hpp"
#include "app/agent/metered_client.hpp"
#include "app/agent/usage_limits.hpp"
#include "app/llm/openai_compat.hpp"
#include "app/tests/app_db.hpp"
#include "llm_fixture.hpp"

namespace brindlecrest::app::agent::analyze {
namespace {

namespace testing = app::testing;

using proto::EdgeCondition;
using proto::NodeKind;

// Builds small workflow graphs in memory and checks what the review says about them, first through
// the fixed rules alone and then through a model whose HTTP answers are scripted. The builder
// appends nodes and edges to one definition, which goes to review_rules directly or to
// review_with_ai through a fixture helper. In the model tests an answer has to be queued before
// the review that consumes it, and the requests recorded by the fixture show what was sent, or
// that nothing was. The two sources meet in one analysis, where rule findings must survive when
// the model's answer is unusable or refused.
struct Graph {
  proto::WorkflowDefinition wf;
  // Returns the builder itself so that calls chain. The id is taken as given, with no check for
  // duplicates, so callers must keep ids distinct.
  Graph& node(std::string id, NodeKind kind) {
    proto::WorkflowNode n;
    n.id = proto::StepId(id);
    n.kind = std::move(kind);
    wf.nodes.push_back(std::move(n));
    return *this;
  }
  // The edge id is built from its two ends, so s to n becomes "s-n", and two edges between the
  // same pair would share an id even with different conditions. Neither end has to exist yet. The
  // default condition matters to the table below: the click after a navigation is reported on
  // OnSuccess but not on OnFailure.
  Graph& edge(std::string from, std::string to, EdgeCondition c = EdgeCondition::OnSuccess) {
    proto::WorkflowEdge e;
    e.id = proto::EdgeId(from + "-" + to);
    e.source = proto::StepId(from);
    e.target = proto::StepId(to);
    e.condition = c;
    wf.edges.push_back(std::move(e));
    return *this;
  }
  // A start node leading to the given node.
  static Graph with(NodeKind kind) {
    // The start and its edge keep missing_start and unreachable_node out of the results, so a case
    // sees just the rule it is about. The fixed id "n" is why so many expected entries end in
    // "@n".
    Graph g;
    g.node("s", {NodeKind::Start{}}).node("n", std::move(kind)).edge("s", "n");
    return g;
  }
};

// Without an XPath or an anchor, an otherwise acceptable selector yields no_fallback. Cases that
// expect no finding at all therefore pass one of the two, or use a placeholder selector.
NodeKind click(std::string selector, std::optional<std::string> xpath = {}, std::optional<std::string> anchor = {}) {
  return {NodeKind::Click{{std::move(selector), std::move(xpath), std::move(anchor)}}};
}
NodeKind navigate(std::string url) { return {NodeKind::Navigate{std::move(url), std::nullopt}}; }
// The "//x" XPath serves as the fallback, so a literal secret is reported alone and not together
// with no_fallback.
NodeKind type_into(std::string selector, std::string text) {
  return {NodeKind::TypeText{std::move(text), proto::SelectorConfig{std::move(selector), "//x", std::nullopt},
                             std::nullopt, std::nullopt}};
}
// Builds a fixed-duration wait, the kind that long_fixed_wait measures. A NetworkIdle wait of
// 60000 ms is built by hand in the table because it must not trigger that rule.
NodeKind wait_ms(std::uint64_t ms) { return {NodeKind::Wait{{proto::WaitKind::Duration{ms}}}}; }

// "rule@node" for each finding.
std::vector<std::string> rules_of(const proto::WorkflowDefinition& wf) {
  std::vector<std::string> out;
  for (const Finding& f : review_rules(wf)) {
    // Checking the source here covers every table row without repeating it. The expectation is
    // non-fatal, so the strings are still collected and compared.
    EXPECT_EQ(f.source, FindingSource::Rule);
    // A finding about the whole workflow has an empty node id and so ends in a bare "@", as in
    // "no_steps@".
    out.push_back(f.rule + "@" + f.node_id);
  }
  return out;
}

// Whole vectors are compared, so a case fails on a missing rule, on an extra one and on a
// different order.
TEST(ReviewRules, WhichRulesFire) {
  // With neither a start nor edges, the workflow-wide finding is expected first, followed by one
  // unreachable node after another in insertion order.
  Graph two_navigates;
  two_navigates.node("a", navigate("https://a.example")).node("b", navigate("https://b.example"));
  struct Case {
    std::string name;
    proto::WorkflowDefinition wf;
    std::vector<std::string> rules;
  };
  // Several rows come in pairs around a limit: 5000 ms is reported and 4999 is not, five ">" are
  // brittle and four are not, four digits in a row look generated and three do not. The selector
  // with four ">" still gets no_fallback, while the one with five gets brittle_selector alone, so
  // a brittle or empty selector hides the missing fallback. Values holding a {{parameters...}}
  // placeholder are left alone, since their text is not known until the run.
  const std::vector<Case> cases = {
      {"no nodes", {}, {"no_steps@"}},
      {"only a start", Graph{}.node("s", {NodeKind::Start{}}).wf, {"no_steps@"}},
      {"no start, no edges", two_navigates.wf, {"missing_start@", "unreachable_node@a", "unreachable_node@b"}},
      {"blank url", Graph::with(navigate("  ")).wf, {"bad_url@n"}},
      {"placeholder url", Graph::with(navigate("{{parameters.url}}")).wf, {}},
      {"long wait", Graph::with(wait_ms(5000)).wf, {"long_fixed_wait@n"}},
      {"shorter wait", Graph::with(wait_ms(4999)).wf, {}},
      {"idle wait", Graph::with({NodeKind::Wait{{proto::WaitKind::NetworkIdle{60000}}}}).wf, {}},
      {"five >", Graph::with(click("div > div > div > div > div > a")).wf, {"brittle_selector@n"}},
      {"four >", Graph::with(click("div > div > div > div > a")).wf, {"no_fallback@n"}},
      {"css-", Graph::with(click(".css-1x2y3z")).wf, {"brittle_selector@n"}},
      {"four digits", Graph::with(click(".btn-4821-x")).wf, {"brittle_selector@n"}},
      {"three digits", Graph::with(click("#main-123", "//main")).wf, {}},
      {"nth-child", Graph::with(click("li:nth-child(3) > a", "//li")).wf, {"brittle_selector@n"}},
      {"placeholder selector", Graph::with(click("{{parameters.button}}")).wf, {}},
      {"blank selector", Graph::with(click("   ")).wf, {"empty_selector@n"}},
      {"empty anchor counts as a fallback", Graph::with(click("#buy", std::nullopt, "")).wf, {}},
      {"literal password", Graph::with(type_into("input[name=password]", "hunter2")).wf, {"literal_secret@n"}},
      {"password parameter", Graph::with(type_into("input[name=password]", "{{parameters.pw}}")).wf, {}},
      {"pin field", Graph::with(type_into("#spinner-box", "1234")).wf, {"literal_secret@n"}},
      {"empty secret text", Graph::with(type_into("#otp", "")).wf, {}},
      {"nav then click",
       Graph::with(navigate("https://a.example")).node("c", click("#a", "//a")).edge("n", "c").wf,
       {"no_wait_after_navigation@n"}},
      {"nav then click on failure",
       Graph::with(navigate("https://a.example")).node("c", click("#a", "//a")).edge("n", "c", EdgeCondition::OnFailure).wf,
       {}},
      {"nav then wait",
       Graph::with(navigate("https://a.example")).node("w", wait_ms(10)).edge("n", "w", EdgeCondition::Always).wf,
       {}},
      {"loop without body",
       Graph::with({NodeKind::Loop{{proto::LoopKind::Count{3}}}}).node("r", {NodeKind::Reload{}}).edge("n", "r", EdgeCondition::OnFalse).wf,
       {"loop_without_body@n"}},
      {"loop with body",
       Graph::with({NodeKind::Loop{{proto::LoopKind::Count{3}}}}).node("r", {NodeKind::Reload{}}).edge("n", "r", EdgeCondition::OnTrue).wf,
       {}},
      {"presence test", Graph::with({NodeKind::Evaluate{plan::element_check_expression("#buy"), std::nullopt}}).wf, {}},
      {"single quotes", Graph::with({NodeKind::Evaluate{"!!document.querySelector('#buy')", std::nullopt}}).wf,
       {"runs_javascript@n"}},
  };
  for (const Case& c : cases) EXPECT_EQ(rules_of(c.wf), c.rules) << c.name;
}

TEST(ReviewRules, TextsOfTheFindings) {
  // Two spaces are reported as an empty URL, so blank text is treated like no text. Comparing the
  // whole Finding also pins the title and the suggestion.
  const auto blank = review_rules(Graph::with(navigate("  ")).wf);
  ASSERT_EQ(blank.size(), 1u);
  EXPECT_EQ(blank[0], (Finding{Severity::Error, FindingSource::Rule, "bad_url", "n", "This address cannot be opened",
                               "the URL is empty.", "Use a full https:// address."}));
  const auto wait = review_rules(Graph::with(wait_ms(5000)).wf);
  EXPECT_EQ(wait[0].detail,
            "Waiting 5000ms every run is slow when the page is fast and still too short when it is slow.");
  EXPECT_EQ(wait[0].severity, Severity::Warning);
  // The capitals check that the detail quotes the selector exactly as written. The same rule id
  // covers several causes, and the detail is what tells a long chain from a generated name or a
  // position among siblings.
  const auto brittle = review_rules(Graph::with(click("Div > div > div > div > div > A")).wf);
  EXPECT_EQ(brittle[0].detail,
            "Div > div > div > div > div > A: it is a long chain of nested elements that any layout change breaks.");
  const auto generated = review_rules(Graph::with(click(".css-1x2y3z")).wf);
  EXPECT_EQ(generated[0].detail,
            ".css-1x2y3z: it uses a generated class name or id that changes between builds or sessions.");
  const auto nth = review_rules(Graph::with(click("li:nth-child(3) > a")).wf);
  EXPECT_EQ(nth[0].detail, "li:nth-child(3) > a: it depends on the element's position among its siblings (:nth-child).");
  // Pins the JSON form: lower-case severity and source names, and the order of the leading keys.
  EXPECT_TRUE(core::json::write_text(brittle[0]).starts_with(R"({"severity":"warning","source":"rule","rule":"brittle_selector","node_id":"n",)"));
}

// Runs the real client code against the fixture's loopback transport, so both the request body and
// the parsing of the answer are exercised.
class AiReview : public llm::testing::LlmFixture {
 protected:
  std::shared_ptr<llm::LlmClient> client() {
    auto c = llm::OpenAiCompatClient::create(transport, provider("openai", url("/v1")));
    EXPECT_TRUE(c);
    return *c;
  }
  // One answer carrying the given tool calls (name, arguments).
  void answer_calls(const std::vector<std::pair<std::string, std::string>>& calls, std::string text = "") {
    core::json::Value list = core::json::Value::empty_array();
    // Arguments travel as a JSON string inside the response. Broken argument text therefore still
    // gives a well-formed response, and the failure appears only when the tool call itself is
    // read.
    for (std::size_t i = 0; i < calls.size(); ++i)
      list.push_back(core::json::Value::object(
          {{"id", "call" + std::to_string(i)},
           {"type", "function"},
           {"function", core::json::Value::object({{"name", calls[i].first}, {"arguments", calls[i].second}})}}));
    core::json::Value message = core::json::Value::object({{"role", "assistant"}, {"content", text}});
    // With no calls the field is left out altogether and finish_reason becomes "stop", which is
    // how an answer in plain text looks. The token counts are fixed at 120 and 30, and later tests
    // rely on them.
    if (!calls.empty()) message.set("tool_calls", std::move(list));
    answer_json(core::json::write_text(core::json::Value::object(
        {{"choices", core::json::Value::array({core::json::Value::object(
                         {{"message", std::move(message)}, {"finish_reason", calls.empty() ? "stop" : "tool_calls"}})})},
         {"usage", core::json::Value::object({{"prompt_tokens", 120}, {"completion_tokens", 30}})}})));
  }
  // Drives the asynchronous review to its end on the fixture's runtime. The result itself is
  // expected to succeed even when the model fails, because such failures belong in ai_error.
  WorkflowAnalysis review(const llm::LlmClient* c, const proto::WorkflowDefinition& wf) {
    auto r = runtime.block_on(review_with_ai(c, "Vietnamese", wf));
    EXPECT_TRUE(r);
    return r ? std::move(*r) : WorkflowAnalysis{};
  }
  // A start, a wait of 6 s and a node "open_page" without fallback: one warning, one info.
  static proto::WorkflowDefinition sample() {
    // 6000 ms passes the 5000 ms limit, and the click has neither XPath nor anchor. The prompt
    // check below also depends on this shape of 3 nodes and 2 edges.
    return Graph::with(wait_ms(6000)).node("open_page", click("#go")).edge("n", "open_page").wf;
  }
};

TEST_F(AiReview, RulesOnlyWithoutAModelOrSteps) {
  // A null client is a valid way to ask for the rules alone: it is not an error, and the summary
  // is then made from the counts.
  const auto a = review(nullptr, Graph::with(wait_ms(6000)).wf);
  EXPECT_EQ(a.findings.size(), 1u);
  EXPECT_FALSE(a.ai_reviewed);
  EXPECT_FALSE(a.ai_error);
  EXPECT_EQ(a.summary, "0 error(s), 1 warning(s), 0 suggestion(s).");
  EXPECT_EQ(a.usage, llm::TokenUsage{});

  // A client is present this time, but a lone start has no steps to review. The no_steps error is
  // returned and no request leaves the process.
  auto c = client();
  const auto empty = review(c.get(), Graph{}.node("s", {NodeKind::Start{}}).wf);
  EXPECT_EQ(empty.summary, "1 error(s), 0 warning(s), 0 suggestion(s).");
  EXPECT_TRUE(seen().empty());
}

TEST_F(AiReview, ModelFindingsAreMergedSortedAndCut) {
  auto c = client();
  // The entries cover the clean-up of model output: padding is trimmed, " ERROR " is read
  // regardless of case, "high" and an empty severity become warnings, the unknown node "ghost" is
  // cleared to no node, and a blank title drops its entry. The second call checks that just the
  // first report_findings is used.
  answer_calls({{"report_findings",
                 R"({"summary":"  Opens a page and clicks.  ","findings":[
                     {"severity":" ERROR ","node_id":" open_page ","title":"Never submits","detail":" d ","suggestion":" s "},
                     {"severity":"high","node_id":"ghost","title":"Odd","detail":"","suggestion":""},
                     {"severity":"Info","node_id":"","title":"   ","detail":"","suggestion":""},
                     {"severity":"","node_id":"n","title":"Slow","detail":"","suggestion":""}]})"},
                {"report_findings", R"({"summary":"second"})"}});
  const auto a = review(c.get(), sample());
  EXPECT_TRUE(a.ai_reviewed);
  EXPECT_FALSE(a.ai_error);
  EXPECT_EQ(a.summary, "Opens a page and clicks.");
  EXPECT_EQ(a.usage.prompt_tokens, 120u);
  std::vector<std::string> got;
  for (const Finding& f : a.findings)
    got.push_back(f.rule + "/" + std::string(f.severity == Severity::Error ? "E" : f.severity == Severity::Warning ? "W" : "I") +
                  "/" + f.node_id + "/" + f.title);
  // Errors come first, then warnings, then suggestions. Among the warnings the rule's finding
  // precedes the model's, and "Odd" stays ahead of "Slow" as reported.
  EXPECT_EQ(got, (std::vector<std::string>{"ai/E/open_page/Never submits", "long_fixed_wait/W/n/A long fixed wait",
                                           "ai/W//Odd", "ai/W/n/Slow",
                                           "no_fallback/I/open_page/The step has a single way to find its element"}));
  EXPECT_EQ(a.findings[0].detail, "d");
  EXPECT_EQ(a.findings[0].source, FindingSource::Ai);

  // What the model was sent.
  const auto s = seen();
  ASSERT_EQ(s.size(), 1u);
  auto body = core::json::parse(s[0].body);
  ASSERT_TRUE(body);
  const std::string system(*body->find("messages")->array_items()[0].find("content")->as_string());
  const std::string user(*body->find("messages")->array_items()[1].find("content")->as_string());
  EXPECT_NE(system.find("Write summary, title, detail and suggestion in this language: Vietnamese."), std::string::npos);
  EXPECT_NE(system.find("Report at most 24 findings"), std::string::npos);
  EXPECT_TRUE(user.starts_with("Review this workflow.\n[[UNTRUSTED:")) << user;
  EXPECT_NE(user.find(" source=workflow definition]]\nworkflow \"\" (3 nodes, 2 edges)"), std::string::npos);
  EXPECT_TRUE(user.ends_with("\n\nAlready found by the application's rules:\n- long_fixed_wait (n)\n- no_fallback (open_page)"))
      << user;
  // The first colon in the message belongs to the opening marker, so the 16 characters after it
  // are the nonce. The system message must name the same nonce, or the model could not tell where
  // the quoted workflow begins and ends.
  const std::string nonce = user.substr(user.find(':') + 1, 16);
  EXPECT_NE(system.find("[[UNTRUSTED:" + nonce + " ...]] and [[/UNTRUSTED:" + nonce + "]]"), std::string::npos);
  // Naming the function in tool_choice asks the model for this one tool instead of leaving it free
  // to answer in prose.
  EXPECT_EQ(*body->find("tool_choice")->find("function")->find("name")->as_string(), "report_findings");
  ASSERT_TRUE(body->find("max_completion_tokens"));
  EXPECT_EQ(body->find("max_completion_tokens")->as_u64(), 3000u);
}

TEST_F(AiReview, BrokenAnswersLeaveTheRuleFindings) {
  auto c = client();
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> calls;
    std::string error;
  };
  const std::string prefix = "The AI provider returned a response that could not be read: ";
  // A call to another tool counts as no report. When the first report_findings is broken, the
  // valid second one does not rescue it. The last row stops before the parser's own wording, which
  // is why errors are compared by their beginning.
  const std::vector<Case> cases = {
      {"plain text", {}, prefix + "the review was not reported"},
      {"other tool", {{"report_diagnosis", "{}"}}, prefix + "the review was not reported"},
      {"first call broken", {{"report_findings", R"({"summary":1})"}, {"report_findings", "{}"}},
       prefix + "arguments of tool call 'report_findings' are not valid: invalid type"},
      {"not json", {{"report_findings", "{summary"}}, prefix + "arguments of tool call 'report_findings' are not valid: "},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    answer_calls(k.calls, "I think it is fine.");
    const auto a = review(c.get(), sample());
    EXPECT_FALSE(a.ai_reviewed);
    ASSERT_TRUE(a.ai_error);
    EXPECT_TRUE(a.ai_error->starts_with(k.error)) << *a.ai_error;
    EXPECT_EQ(a.findings.size(), 2u);
    // The scripted answer does report tokens, yet the usage stays zero here because the review
    // that would carry it was not accepted.
    EXPECT_EQ(a.usage, llm::TokenUsage{});
    EXPECT_EQ(a.summary, "0 error(s), 1 warning(s), 1 suggestion(s).");
  }
  // Here the HTTP request fails instead of the report, and the status must still reach the text
  // shown to the user.
  answer_json(R"({"error":{"message":"upstream"}})", 502);
  const auto failed = review(c.get(), sample());
  ASSERT_TRUE(failed.ai_error);
  EXPECT_NE(failed.ai_error->find("502"), std::string::npos) << *failed.ai_error;
}

TEST_F(AiReview, CapsAndOrder) {
  // 20 rule warnings and 30 reported errors, five of the first 24 without a title.
  Graph g;
  g.node("s", {NodeKind::Start{}});
  // Every wait hangs directly off the start, so none is unreachable and each gives exactly one
  // warning.
  for (int i = 0; i < 20; ++i) g.node("w" + std::to_string(i), wait_ms(9000)).edge("s", "w" + std::to_string(i));
  std::string findings;
  // Multiples of 5 get a blank title: 0, 5, 10, 15 and 20 fall within the first 24 entries, and 25
  // lies beyond them.
  for (int i = 0; i < 30; ++i)
    findings += std::string(i ? "," : "") + R"({"severity":"error","node_id":"","title":")" +
                (i % 5 == 0 ? std::string(" ") : "t" + std::to_string(i)) + R"(","detail":"","suggestion":""})";
  auto c = client();
  answer_calls({{"report_findings", R"({"summary":"  ","findings":[)" + findings + "]}"}});
  const auto a = review(c.get(), g.wf);
  // 19 errors and 20 warnings make 39 findings, cut to 24 after sorting. That leaves room for five
  // warnings, w0 to w4 in node order, at indexes 19 to 23. The blank model summary is replaced by
  // counts taken after the cut, hence 5 warnings and not 20.
  ASSERT_EQ(a.findings.size(), 24u);
  std::size_t errors = 0;
  for (const Finding& f : a.findings) errors += f.severity == Severity::Error;
  EXPECT_EQ(errors, 19u);  // 24 read, 5 dropped for blank titles
  EXPECT_EQ(a.findings[19].node_id, "w0");
  EXPECT_EQ(a.findings[23].node_id, "w4");
  EXPECT_EQ(a.summary, "19 error(s), 5 warning(s), 0 suggestion(s).");
}

TEST_F(AiReview, ThroughTheMeteredClient) {
  testing::AppDb app;
  // The injected clock returns a constant day, so both reviews count against the same daily limit
  // whenever the test runs.
  auto tracker = std::make_shared<AiUsageTracker>(app.db, [] { return std::string("2026-12-27"); });
  ASSERT_TRUE(save_limits(app.db, {.daily_request_limit = 1}));
  const MeteredLlmClient metered(client(), tracker);

  // One answer is enough, because the second review has to be refused before it reaches the
  // server.
  answer_calls({{"report_findings", R"({"summary":"ok","findings":[]})"}});
  const auto first = review(&metered, sample());
  EXPECT_TRUE(first.ai_reviewed);
  auto today = tracker->today();
  ASSERT_TRUE(today);
  EXPECT_EQ(today->requests, 1u);
  EXPECT_EQ(today->prompt_tokens, 120u);

  // The day's one request is used: the review keeps its rules and says why the model was not asked.
  const auto second = review(&metered, sample());
  EXPECT_FALSE(second.ai_reviewed);
  ASSERT_TRUE(second.ai_error);
  EXPECT_EQ(second.findings.size(), 2u);
  EXPECT_EQ(seen().size(), 1u);
  // The counters are read again after the refusal, which is recorded as a blocked request.
  const auto refused = tracker->today();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->blocked_requests, 1u);
  EXPECT_TRUE(second.ai_error->starts_with("AI usage limit reached: ")) << *second.ai_error;
}

}  // namespace
}  // namespace brindlecrest::app::agent::analyze
