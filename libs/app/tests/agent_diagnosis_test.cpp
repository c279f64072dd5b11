// Diagnosis of failed runs: the keyword rules, the journal of a real run store, and the model's
// report through a scripted model on loopback.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/agent/diagnosis.hpp"
#include "app/agent/diagnosis_ai.hpp"
#include "app/agent/diagnosis_run.hpp"
#include "app/agent/workflow_description.hpp"
#include "app/llm/openai_compat.hpp"
#include "app/tests/run_fixture.hpp"
#include "llm_fixture.hpp"
#include "proto/tests/fixtures.hpp"

namespace brindlecrest::app::agent::diagnose {
namespace {

using C = FailureCategory;

// Several texts hold the words of more than one group, and the first matching group wins. "Element
// not found: selector #buy (timeout 5000 ms)" is ElementNotFound and not Timeout, "navigation
// timeout" is Timeout and not Navigation, and a captcha that blocked a navigation is Blocked.
TEST(DiagnosisRules, KeywordGroupsInOrder) {
  struct Case {
    std::string error;
    FailureCategory category;
  };
  const std::vector<Case> cases = {
      {"", C::Unknown},
      {"Something odd happened", C::Unknown},
      {"Navigation was blocked by a captcha", C::Blocked},
      {"HTTP 429 from the site", C::Blocked},
      {"ERR_PROXY_CONNECTION_FAILED", C::Network},
      {"net::ERR_TIMED_OUT", C::Network},
      {"Element not found: selector #buy (timeout 5000 ms)", C::ElementNotFound},
      {"Profile is not running", C::BrowserGone},
      {"WebSocket closed", C::BrowserGone},
      {"navigation timeout", C::Timeout},
      {"Deadline exceeded", C::Timeout},
      {"Invalid URL given", C::Navigation},
      {"Missing parameter 'email'", C::Workflow},
      {"Capability denied: evaluate", C::Workflow},
      {"ÉLÉMENT: COULD NOT FIND IT", C::ElementNotFound},
      // Full lower-casing: a dotted capital I becomes i and a combining dot, which no keyword holds.
      {"T\u0130MEOUT", C::Unknown},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_error_text(c.error), c.category) << c.error;

  // The four parts of the input are the workflow, the error text, the failed step and the page.
  // With no error text no rule matches, which gives confidence 20 and no node.
  const Diagnosis unknown = classify_failure({{}, "", std::nullopt, std::nullopt});
  EXPECT_EQ(unknown.category, C::Unknown);
  EXPECT_EQ(unknown.confidence, 20);
  EXPECT_EQ(unknown.node_id, "");
  EXPECT_EQ(unknown.cause, "The run failed for a reason the application's rules do not recognise.");
  // A matched rule scores 55 instead of 20, and the failed step's id is carried over as node_id.
  // The rules alone leave ai_reviewed off and propose no selector.
  const Diagnosis element = classify_failure({{}, "target not found", std::string("step-3"), std::nullopt});
  EXPECT_EQ(element.confidence, 55);
  EXPECT_EQ(element.node_id, "step-3");
  EXPECT_FALSE(element.ai_reviewed);
  EXPECT_FALSE(element.proposed_selector);
  EXPECT_EQ(element.suggestion,
            "Open the profile, check that the page is the one the step expects, and re-pick the element with the "
            "inspector. If the page loads slowly, add a wait before this step.");
}

// Parsing trims blanks and ignores case, but the underscores must be there: the hyphenated
// spelling falls back to Unknown, as does an empty name.
TEST(DiagnosisRules, CategoryNamesToolAndNonce) {
  EXPECT_EQ(parse_category(" Browser_Gone "), C::BrowserGone);
  EXPECT_EQ(parse_category("ELEMENT_NOT_FOUND"), C::ElementNotFound);
  EXPECT_EQ(parse_category("element-not-found"), C::Unknown);
  EXPECT_EQ(parse_category(""), C::Unknown);
  // The JSON form is the same lower-case name that parse_category reads, in quotes.
  EXPECT_EQ(core::json::write_text(C::BrowserGone), "\"browser_gone\"");
  EXPECT_EQ(category_description(C::Unknown), "");

  const auto tool = report_diagnosis_tool();
  EXPECT_EQ(tool.name, "report_diagnosis");
  EXPECT_EQ(tool.description, "Report why the run failed.");
  // The schema is compared as text, so the order of the enum values and of the required keys is
  // part of what is checked here.
  const std::string schema = core::json::write_text(tool.parameters);
  EXPECT_NE(schema.find(R"("enum":["element_not_found","timeout","navigation","network","blocked","browser_gone","workflow","unknown"])"),
            std::string::npos);
  EXPECT_NE(schema.find(R"("required":["category","cause","suggestion","element_ref","confidence"])"), std::string::npos);
  EXPECT_NE(schema.find(R"("additionalProperties":false)"), std::string::npos);

  const std::string a = short_id(), b = short_id();
  EXPECT_NE(a, b);
  // The id is 16 lower-case hexadecimal digits. The drafting tests cut a marker's nonce out of a
  // prompt by that same length.
  for (const std::string& id : {a, b}) {
    EXPECT_EQ(id.size(), 16u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  }
}

namespace payload = storage::run_payload;
using boost::asio::awaitable;

// A body that journals `attempts` failures of one step (and `filler` step records before them),
// then fails the run.
RunWorker failing_worker(RunService& service, int attempts, int filler = 0) {
  // service is captured by reference and must outlive the run, while the two counts are copied.
  // run_id is taken by value so that it lives in the coroutine's own frame across suspensions.
  return [&service, attempts, filler](std::string run_id, core::async::CancellationToken) -> awaitable<RunOutcome> {
    for (int i = 0; i < filler; ++i) {
      auto ok = service.append_run_event(run_id, "wf", std::nullopt,
                                         storage::RunEventPayload{payload::StepStarted{"r", "Reload"}});
      // A failed append ends the run with the journal's own error, so it cannot be mistaken for
      // the scripted failure.
      if (!ok) co_return core::Err(RunFailure{ok.error().display()});
    }
    for (int i = 0; i < attempts; ++i) {
      // The text counts from 1 and the stored attempt number from 0: three attempts are journalled
      // as "attempt 1" to "attempt 3" with the numbers 0 to 2.
      auto ok = service.append_run_event(
          run_id, "wf", std::nullopt,
          storage::RunEventPayload{payload::StepFailed{"r", "attempt " + std::to_string(i + 1) + ": target not found",
                                                       static_cast<std::uint32_t>(i)}});
      if (!ok) co_return core::Err(RunFailure{ok.error().display()});
    }
    // The run's own error differs from the texts of the step failures, so a test can tell which of
    // the two read_failed_run picked.
    co_return core::Err(RunFailure{"Workflow failed at step r"});
  };
}

TEST(FailedRunJournal, TheLastStepFailureWins) {
  testing::RunsEnv env;
  env.save_workflow("wf");
  ASSERT_TRUE(env.start("r1", "wf", failing_worker(*env.service, 3)));
  // The journal is read after the run has settled, so that the last attempt and the failed end of
  // the run are both in it.
  ASSERT_TRUE(env.settled("r1"));
  auto run = read_failed_run(*env.service, "r1");
  ASSERT_TRUE(run) << run.error().display();
  EXPECT_EQ(run->failed_step_id, "r");
  // Attempts 1 and 2 are in the journal too. The expected text is that of the last step failure,
  // not the run's closing "Workflow failed at step r".
  EXPECT_EQ(run->error, "attempt 3: target not found");
  EXPECT_EQ(run->workflow.name, "Workflow wf");
  // What was read from the journal feeds the rules directly: "target not found" selects the
  // element rule, and the failed step r becomes the node.
  const Diagnosis d = classify_failure({run->workflow, run->error, run->failed_step_id, std::nullopt});
  EXPECT_EQ(d.category, C::ElementNotFound);
  EXPECT_EQ(d.node_id, "r");

  // A long journal is read page after page; the failure is found at its end.
  ASSERT_TRUE(env.start("r2", "wf", failing_worker(*env.service, 1, 1200)));
  ASSERT_TRUE(env.settled("r2"));
  auto long_run = read_failed_run(*env.service, "r2");
  ASSERT_TRUE(long_run) << long_run.error().display();
  EXPECT_EQ(long_run->error, "attempt 1: target not found");
}

// The failed run's workflow is the one it ran, labels included, after a relabel and a delete;
// a run an older build stored reads the workflow as stored.
TEST(FailedRunJournal, TheWorkflowIsTheOneTheRunRan) {
  testing::RunsEnv env;
  namespace pt = proto::testing;
  // Builds the same workflow, id "wf" included, with another label on step r. Saving it again
  // therefore replaces the stored workflow instead of adding a second one.
  auto labelled = [](std::string label) {
    auto r = pt::reload("r");
    r.data = core::json::Value::object({{"label", std::move(label)}});
    auto w = pt::workflow("wf", {pt::start("s"), r}, {pt::edge("e", "s", "r")});
    w.name = "Reloader";
    return w;
  };
  ASSERT_TRUE(env.service->save_workflow(labelled("Reload the page"), {"Reloader", "", "", "", ""}));
  // Both runs start before the relabel, so both ran with the label "Reload the page".
  ASSERT_TRUE(env.start("r1", "wf", failing_worker(*env.service, 1)));
  ASSERT_TRUE(env.start("r2", "wf", failing_worker(*env.service, 1)));
  ASSERT_TRUE(env.settled("r1") && env.settled("r2"));
  ASSERT_TRUE(env.service->save_workflow(labelled("Renamed"), {"Reloader", "", "", "", ""}));
  // Clearing the steps kept with r2 leaves that run without a record of its own workflow, so the
  // reader has to fall back on the stored one, which now says "Renamed".
  env.store.exec("UPDATE runs SET steps_json = NULL WHERE id = 'r2'");
  // r2 has to be read before the delete below, because its workflow now comes from the stored
  // definition.
  auto older = read_failed_run(*env.service, "r2");
  ASSERT_TRUE(older) << older.error().display();
  EXPECT_EQ(older->workflow.nodes[1].label(), "Renamed");

  // With the stored workflow gone, the name and the label of r1 can come from nowhere but what was
  // kept with the run.
  ASSERT_TRUE(env.service->delete_workflow("wf"));
  auto run = read_failed_run(*env.service, "r1");
  ASSERT_TRUE(run) << run.error().display();
  EXPECT_EQ(run->workflow.name, "Reloader");
  EXPECT_EQ(plan::step_name(run->workflow, "r"), "r \"Reload the page\"");
}

TEST(FailedRunJournal, RefusalsAndRunsThatDidNotFail) {
  testing::RunsEnv env;
  env.save_workflow("wf");
  ASSERT_TRUE(env.start("done", "wf", testing::instant_worker()));
  ASSERT_TRUE(env.settled("done"));
  auto not_failed = read_failed_run(*env.service, "done");
  ASSERT_FALSE(not_failed);
  // A run that succeeded is refused with a kind of its own, so a caller can tell it from a run
  // that does not exist.
  EXPECT_EQ(not_failed.error().kind, FailedRunError::Kind::NotFailed);
  EXPECT_EQ(not_failed.error().display(), "run did not fail");
  auto unknown = read_failed_run(*env.service, "nope");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(), "Run 'nope' not found");
  // Ids with a slash, a backslash or a colon, and blank ids, are refused as a sandbox violation. A
  // well-formed but unknown id such as "nope" gets the plain not-found error instead.
  for (std::string bad : {"a/b", "a\\b", "a:b", "  "}) {
    auto refused = read_failed_run(*env.service, bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().run.kind, RunServiceError::Kind::ArtifactSandboxViolation) << bad;
  }
}

// Runs a diagnosis in its two stages against a scripted chat completion: the rules judge the input
// first, then the model's report is merged into their result. answer_calls must come before
// diagnose, since it sets what the server will send.
class ModelDiagnosis : public llm::testing::LlmFixture {
 protected:
  std::shared_ptr<llm::LlmClient> client() {
    auto c = llm::OpenAiCompatClient::create(transport, provider("openai", url("/v1")));
    EXPECT_TRUE(c);
    return *c;
  }
  // A pair is a tool's name and the raw text of its arguments. The arguments go out as a JSON
  // string, not as an object, so a test can also send text that does not parse.
  void answer_calls(const std::vector<std::pair<std::string, std::string>>& calls) {
    core::json::Value list = core::json::Value::empty_array();
    for (std::size_t i = 0; i < calls.size(); ++i)
      list.push_back(core::json::Value::object(
          {{"id", "call" + std::to_string(i)},
           {"type", "function"},
           {"function", core::json::Value::object({{"name", calls[i].first}, {"arguments", calls[i].second}})}}));
    core::json::Value message = core::json::Value::object({{"role", "assistant"}, {"content", "Here you go."}});
    // Without calls the tool_calls key is left out altogether, which makes the answer a plain text
    // one.
    if (!calls.empty()) message.set("tool_calls", std::move(list));
    answer_json(core::json::write_text(core::json::Value::object(
        {{"choices", core::json::Value::array({core::json::Value::object({{"message", std::move(message)}})})},
         {"usage", core::json::Value::object({{"prompt_tokens", 50}, {"completion_tokens", 9}})}})));
  }
  // "click" makes the step "go" a click on #buy, another non-empty kind leaves it a reload, and an
  // empty kind means that the run failed outside a step. The error text is the same in each case,
  // so the rules start from ElementNotFound.
  static DiagnosisInput input(std::string failed_kind, bool with_page) {
    namespace pt = proto::testing;
    DiagnosisInput in;
    in.workflow = pt::workflow("wf", {pt::start("s"), pt::reload("go")}, {pt::edge("e", "s", "go")});
    // Node 1 is "go", since the start node comes first.
    if (failed_kind == "click")
      in.workflow.nodes[1].kind = {proto::NodeKind::Click{{"#buy", std::nullopt, std::nullopt}}};
    in.error = "Element not found: #buy";
    if (!failed_kind.empty()) in.failed_step_id = "go";
    if (with_page) {
      browser::page_snapshot::PageSnapshot page;
      page.url = "https://shop.example/cart";
      browser::page_snapshot::SnapshotElement e;
      e.ref_id = "e7";
      e.tag = "button";
      e.label = "Buy";
      // This differs from the step's own #buy, so a proposed selector can be told from the one
      // that failed.
      e.selector = "#buy-now";
      e.xpath = "//button[1]";
      page.elements = {e};
      in.page = page;
    }
    return in;
  }
  Diagnosis diagnose(const DiagnosisInput& in) {
    // The rule diagnosis has to exist first, because the model stage changes it in place. What the
    // model does not replace stays as the rules left it.
    Diagnosis d = classify_failure(in);
    auto c = client();
    // The coroutine works on references to the client, the input and d. Blocking until it has
    // finished keeps them alive for as long as it uses them.
    auto done = runtime.block_on(diagnose_with_model(*c, in, "English", d));
    // This checks that the coroutine ran to its end. A useless answer from the model also passes
    // here and shows up in d.ai_error.
    EXPECT_TRUE(done);
    return d;
  }
};

TEST_F(ModelDiagnosis, ReportIsMergedUnderTheCaps) {
  // The report is the second call on purpose of order: the ask_user call before it has to be
  // passed over, not taken for the answer.
  answer_calls({{"ask_user", "{}"},
                {"report_diagnosis",
                 R"({"category":"BLOCKED","cause":"  A consent dialog covers the page. ","suggestion":"Accept it first.","element_ref":"e7","confidence":99})"}});
  const Diagnosis d = diagnose(input("click", true));
  EXPECT_TRUE(d.ai_reviewed);
  EXPECT_FALSE(d.ai_error);
  EXPECT_EQ(d.cause, "A consent dialog covers the page.");
  EXPECT_EQ(d.suggestion, "Accept it first.");
  // The model's "BLOCKED" is read without regard to case and replaces the ElementNotFound of the
  // rules.
  EXPECT_EQ(d.category, C::Blocked);
  // With a page to look at, the reported 99 is cut to the cap of 95.
  EXPECT_EQ(d.confidence, 95);
  // The ref e7 is looked up in the page, and the selector, xpath and label found there make up the
  // proposal. The model itself sends no selector text.
  EXPECT_EQ(d.proposed_selector, (proto::SelectorConfig{"#buy-now", std::string("//button[1]"), std::string("Buy")}));
  EXPECT_EQ(d.usage.prompt_tokens, 50u);

  const auto s = seen();
  ASSERT_EQ(s.size(), 1u);
  auto body = core::json::parse(s[0].body);
  ASSERT_TRUE(body);
  // Message 0 is the system prompt and message 1 the user's.
  const std::string user(*body->find("messages")->array_items()[1].find("content")->as_string());
  // A random nonce follows the colon of the marker, so the checks match the text before it and the
  // text after it separately.
  EXPECT_TRUE(user.starts_with("Failed step: go (Click)\n\nError:\n[[UNTRUSTED:")) << user;
  EXPECT_NE(user.find(" source=executor error]]\nElement not found: #buy\n[[/UNTRUSTED:"), std::string::npos);
  EXPECT_NE(user.find("\n\nThe page now:\n[[UNTRUSTED:"), std::string::npos);
  EXPECT_NE(user.find(" source=https://shop.example/cart]]"), std::string::npos);
}

TEST_F(ModelDiagnosis, EvidenceDecidesConfidenceAndSelector) {
  // The rows expect no selector, each for its own reason: no page, no ref, a ref the page lacks, a
  // step that does not act on an element, or no step at all.
  struct Case {
    std::string name;
    std::string failed_kind;
    bool page;
    std::string report;
    FailureCategory category;
    int confidence;
    bool selector;
  };
  // A category that cannot be read, is missing or is "unknown" keeps the rules' ElementNotFound.
  // Confidence is forced into a range: 99 without a page becomes 60, -5 becomes 0, while 40 and 70
  // lie within their caps and stay.
  const std::vector<Case> cases = {
      {"no page caps at 60", "click", false, R"({"category":"x","cause":"c","element_ref":"e7","confidence":99})",
       C::ElementNotFound, 60, false},
      {"negative", "click", true, R"({"category":"unknown","cause":"c","confidence":-5})", C::ElementNotFound, 0, false},
      {"below the cap", "click", false, R"({"cause":"c","confidence":40})", C::ElementNotFound, 40, false},
      {"ref not on the page", "click", true, R"({"cause":"c","element_ref":"e99","confidence":70})",
       C::ElementNotFound, 70, false},
      {"not an element step", "reload", true, R"({"cause":"c","element_ref":"e7","confidence":70})",
       C::ElementNotFound, 70, false},
      {"outside any step", "", true, R"({"cause":"c","element_ref":"e7","confidence":70})", C::ElementNotFound, 70,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answer_calls({{"report_diagnosis", c.report}});
    const Diagnosis d = diagnose(input(c.failed_kind, c.page));
    EXPECT_TRUE(d.ai_reviewed);
    EXPECT_EQ(d.category, c.category);
    EXPECT_EQ(d.confidence, c.confidence);
    EXPECT_EQ(d.proposed_selector.has_value(), c.selector);
  }
  // An empty object can be read as a report but holds no cause, and a report without a cause is
  // refused.
  answer_calls({{"report_diagnosis", "{}"}});
  const Diagnosis outside = diagnose(input("", false));
  EXPECT_EQ(outside.ai_error, "the AI gave no cause");
  // The log holds the requests of the loop above as well, so the last entry is the one that
  // belongs to this diagnosis.
  const auto s = seen();
  const std::string user(*core::json::parse(s.back().body)->find("messages")->array_items()[1].find("content")->as_string());
  EXPECT_TRUE(user.starts_with("Failed step: unknown (the run failed before or outside a step)\n")) << user;
  EXPECT_TRUE(user.ends_with("\n\nThe page is not available (the profile is closed).")) << user;
}

TEST_F(ModelDiagnosis, GarbageAnswersKeepTheRuleDiagnosis) {
  // Opens the errors for answers that could not be read. A blank cause was read without trouble,
  // so its error comes without this prefix.
  const std::string prefix = "The AI provider returned a response that could not be read: ";
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> calls;
    std::string error;
  };
  // In the "fraction" row 0.5 is not a whole number, and the first report decides: the valid
  // second one does not rescue the answer. The other rows have no call at all, an unknown tool,
  // cut-off JSON and a cause of blanks.
  const std::vector<Case> cases = {
      {"no tool call", {}, prefix + "no diagnosis was reported"},
      {"unknown tool", {{"explain_everything", "{}"}}, prefix + "no diagnosis was reported"},
      {"invalid json", {{"report_diagnosis", R"({"cause":"x",)"}},
       prefix + "arguments of tool call 'report_diagnosis' are not valid: "},
      {"fraction", {{"report_diagnosis", R"({"cause":"x","confidence":0.5})"}, {"report_diagnosis", R"({"cause":"y"})"}},
       prefix + "arguments of tool call 'report_diagnosis' are not valid: "},
      {"blank cause", {{"report_diagnosis", R"({"cause":"   ","category":"blocked","confidence":90})"}},
       "the AI gave no cause"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answer_calls(c.calls);
    const DiagnosisInput in = input("click", true);
    const Diagnosis d = diagnose(in);
    ASSERT_TRUE(d.ai_error);
    // The parser's own detail may follow the colon, so just the beginning is compared.
    EXPECT_TRUE(d.ai_error->starts_with(c.error)) << *d.ai_error;
    EXPECT_FALSE(d.ai_reviewed);
    // The rules are run again on the same input to show that nothing of a refused answer got
    // through. The blank-cause row sends "blocked" and 90, yet the category and the confidence
    // must still be those of the rules.
    Diagnosis rule = classify_failure(in);
    EXPECT_EQ(d.cause, rule.cause);
    EXPECT_EQ(d.category, rule.category);
    EXPECT_EQ(d.confidence, rule.confidence);
    EXPECT_FALSE(d.proposed_selector);
  }
}

}  // namespace
}  // namespace brindlecrest::app::agent::diagnose
