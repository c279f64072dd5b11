// The agent's one-shot commands through the dispatcher on a state over a temp data folder: runs
// that fail in the state's own run service, a scripted model on 127.0.0.1 behind a stored
// provider, and the usage limits counted in the real settings table.
#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "app/secrets.hpp"
#include "call_support.hpp"
#include "core/async/runtime.hpp"
#include "core/json/value.hpp"
#include "desktop/services/agent/agent_data.hpp"
#include "desktop/services/agent/run_diagnosis.hpp"
#include "desktop/commands/table.hpp"
#include "desktop/events/diagnosis.hpp"
#include "desktop/ipc/dispatcher.hpp"
#include "desktop/state/app_state.hpp"
#include "proto/tests/fixtures.hpp"
#include "state_fixture.hpp"
#include "storage/settings_repo.hpp"
#include "support/eventually.hpp"
#include "support/loopback_http.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::desktop {
namespace {

using Server = brindlecrest::testing::LoopbackHttpServer;
using core::json::Value;
namespace payload = storage::run_payload;

// An answer of the OpenAI-compatible wire that calls one tool.
std::string call_reply(const std::string& name, const std::string& arguments, const std::string& id = "c1") {
  // The arguments are passed as JSON text and stay a string inside the reply, so the writer
  // escapes them; the wire carries tool arguments this way, not as a nested object.
  Value fn = Value::object({{"name", name}, {"arguments", arguments}});
  Value call = Value::object({{"id", id}, {"type", "function"}, {"function", fn}});
  Value message = Value::object({{"role", "assistant"}, {"tool_calls", Value::array({call})}});
  // The token counts are fixed because tests check them: 700 prompt tokens in the daily usage, and
  // 700 + 20 = 720 as the total of one answer.
  return core::json::write_text(Value::object(
      {{"choices", Value::array({Value::object({{"message", message}, {"finish_reason", "tool_calls"}})})},
       {"usage", Value::object({{"prompt_tokens", 700}, {"completion_tokens", 20}})}}));
}

// A plan the draft command accepts at the first attempt: it has a name, a navigate step with its
// address and a click step with its selector.
const std::string kGoodPlan =
    R"({"name":"Buy socks","description":"Buys.","parameters":[],"steps":[{"action":"navigate","selector":"","label":"","value":"https://shop.example"},{"action":"click","selector":"#buy","label":"Buy","value":""}]})";

// Runs real commands against a fresh state in a temporary folder, with a loopback server playing
// the model. A test queues answers with script, sends commands with reply, call or refusal, and
// reads what reached the model from bodies. The order of the members matters, as they are
// destroyed in reverse: the server goes first, before the mutex and the lists its handler uses,
// and the folder goes last, after the state that lives in it.
class AgentCommands : public ::testing::Test {
 protected:
  AgentCommands()
      : model_([this](const std::string&, const std::string& body) {
          // The handler answers requests while the test thread may be reading or replacing the
          // same lists, hence the lock.
          std::lock_guard lock(mu_);
          bodies_.push_back(body);
          std::string reply = replies_.empty() ? R"({"error":{"message":"no script"}})" : replies_.front();
          // The last answer is never popped, so one scripted reply serves any number of requests.
          // With nothing scripted the server answers 500, which makes an unexpected model request
          // visible.
          if (replies_.size() > 1) replies_.pop_front();
          return Server::Response{.status = replies_.empty() ? 500 : 200, .body = reply, .content_type = "application/json"};
        }) {
    (void)app::install_secret_codec();
    auto s = AppState::create(dir_.path());
    EXPECT_TRUE(s) << s.error();
    state_ = *s;
    // Built in the body and held in an optional because its context needs the state, which exists
    // only after create has answered.
    dispatcher_.emplace(commands::command_table(), ipc::CommandContext{shared_services(state_), nullptr, "main", &runtime_});
  }
  // Stops the runtime while all members are still alive, so work that is winding down does not
  // meet a destroyed state or server.
  ~AgentCommands() override { runtime_.shutdown(); }

  // Makes an asynchronous invoke look like a plain call: it waits for the single answer and
  // returns it, whether success or refusal.
  ipc::Answer call(const std::string& command, const std::string& args = "{}") {
    testing::Answers answers;
    EXPECT_TRUE(dispatcher_->invoke(answers.call(command, args))) << command;
    EXPECT_EQ(answers.wait_for(1), 1u) << command;
    return answers.only();
  }
  // For commands expected to succeed. An answer that is not JSON becomes a null value, so the
  // checks of the caller fail on it.
  Value reply(const std::string& command, const std::string& args = "{}") {
    auto a = call(command, args);
    EXPECT_TRUE(a.ok) << command << ": " << a.json;
    return core::json::parse(a.json).value_or(Value());
  }
  // The refusal's code and details text.
  std::pair<std::string, std::string> refusal(const std::string& command, const std::string& args) {
    auto a = call(command, args);
    EXPECT_FALSE(a.ok) << a.json;
    auto v = core::json::parse(a.json).value_or(Value());
    // Details may be plain text or an object with a message; when they are neither, the whole
    // answer is returned so that a failed comparison shows it.
    const Value* details = v.find("details");
    std::string text = details && details->is_string() ? details->string()
                       : details && details->find("message") ? details->find("message")->string()
                                                             : a.json;
    return {v.find("code") ? v.find("code")->string() : a.json, text};
  }

  // Points an OpenAI-type provider at the loopback server and makes it the enabled default, so
  // commands that name no provider use it. Tests that need the state without a provider must run
  // that part before this call.
  void store_provider() {
    const std::string input = R"({"input":{"name":"Local","provider_type":"openai","api_endpoint":")" + model_.url("/v1") +
                              R"(","api_key":"sk-local-0123456789","default_model":"gpt-test","is_enabled":true,"is_default":true}})";
    reply("save_ai_provider", input);
  }
  // Every request takes the next answer; the last one stays.
  void script(std::vector<std::string> replies) {
    std::lock_guard lock(mu_);
    // Replaces the remaining script at once, but bodies_ is kept, so request counts run on through
    // the whole test.
    replies_.assign(replies.begin(), replies.end());
  }
  std::vector<std::string> bodies() {
    std::lock_guard lock(mu_);
    return bodies_;
  }

  // A stored workflow start -> navigate "n", and a run of it whose step "n" fails `attempts`
  // times before the run fails; `profile` is recorded with the journal.
  void fail_run(const std::string& run_id, int attempts, std::optional<std::string> profile = std::nullopt) {
    namespace pt = proto::testing;
    // Each call saves the same workflow "wf" again, so one test can make several runs of it under
    // different run ids.
    auto w = pt::workflow("wf", {pt::start("s"), pt::navigate("n", "https://shop.example")}, {pt::edge("e", "s", "n")});
    w.name = "Shop";
    ASSERT_TRUE(state_->services().runs->save_workflow(w, app::WorkflowMetadata{w.name, "", "", "", ""}));
    auto runs = state_->services().runs;
    // Stands in for the real execution: it writes only the journal events a failing step would
    // leave and then reports the run as failed. No browser is involved.
    app::RunWorker worker = [runs, attempts, profile](std::string id, core::async::CancellationToken)
        -> boost::asio::awaitable<app::RunOutcome> {
      // Attempts are numbered from 0 in the event and from 1 in the text. With attempts = 3 the
      // journal ends with attempt 2 and "try 3"; with 0 it gets no step failure at all and only
      // the run's own error remains.
      for (int i = 0; i < attempts; ++i) {
        auto ok = runs->append_run_event(
            id, "wf", profile,
            storage::RunEventPayload{payload::StepFailed{"n", "net::ERR_NAME_NOT_RESOLVED try " + std::to_string(i + 1),
                                                         static_cast<std::uint32_t>(i)}});
        // A journal that cannot be written ends the run with that error, which the later checks on
        // the run's error text would show.
        if (!ok) co_return core::Err(app::RunFailure{ok.error().display()});
      }
      co_return core::Err(app::RunFailure{"Workflow failed at step n"});
    };
    app::RunStart start;
    start.run_id = run_id;
    start.workflow_id = "wf";
    start.profile_id = profile;
    auto started = runtime_.block_on(state_->services().runs->start_run_with_worker(std::move(start), std::move(worker)));
    ASSERT_TRUE(started && *started);
    // The start answers before the worker is necessarily done, so this waits until the run has
    // left the active ones; diagnosing earlier could meet a half-written journal.
    ASSERT_TRUE(brindlecrest::testing::eventually([&] { return !state_->services().runs->active_runs()->contains(run_id); }));
  }

  brindlecrest::testing::TempDir dir_;
  // Declared before the state so that it is destroyed after it; the destructor of the fixture has
  // already shut it down by then.
  core::async::Runtime runtime_{{.worker_threads = 2, .blocking_threads = 2}};
  std::shared_ptr<AppState> state_;
  std::optional<ipc::Dispatcher> dispatcher_;
  std::mutex mu_;
  std::deque<std::string> replies_;
  std::vector<std::string> bodies_;
  // Has to stay the last member: it is built after the lists and the mutex its handler uses, and
  // destroyed before them.
  Server model_;
};

TEST_F(AgentCommands, UsageLimitsAndTheAutomaticReviewSwitch) {
  auto fresh = reply("get_ai_usage");
  // Compared as text, which pins the default values together with the names and the order of the
  // fields.
  EXPECT_EQ(core::json::write_compact(*fresh.find("limits")),
            R"({"daily_request_limit":300,"daily_token_limit":3000000,"session_step_limit":40,"session_token_limit":400000})");
  EXPECT_EQ(fresh["today"]["requests"].u64_value(), 0u);
  EXPECT_EQ(fresh["today"]["day"].string().size(), 10u);
  EXPECT_FALSE(fresh["auto_diagnose"].bool_value()) << "off until the user switches it on";

  EXPECT_TRUE(reply("set_ai_auto_diagnose", R"({"enabled":true})").bool_value());
  EXPECT_TRUE(reply("get_ai_usage")["auto_diagnose"].bool_value());
  EXPECT_FALSE(reply("set_ai_auto_diagnose", R"({"enabled":false})").bool_value());
  EXPECT_FALSE(reply("get_ai_usage")["auto_diagnose"].bool_value());
  // Written straight into the settings table, because the command itself takes only a boolean and
  // could not store this spelling.
  ASSERT_TRUE(storage::SettingsRepository(state_->services().db).put_app_setting("ai_auto_diagnose", "TRUE"));
  EXPECT_FALSE(reply("get_ai_usage")["auto_diagnose"].bool_value()) << "only the exact stored true";

  // Stored clamped, answered as stored.
  auto saved = reply("save_ai_usage_limits",
                     R"({"limits":{"daily_request_limit":0,"daily_token_limit":5000,"session_step_limit":500,"session_token_limit":9000}})");
  // Values out of range are moved to the nearest bound instead of being refused: 0 requests
  // becomes 1, and 500 steps become 200.
  EXPECT_EQ(saved["daily_request_limit"].u64_value(), 1u);
  EXPECT_EQ(saved["session_step_limit"].u64_value(), 200u);
  EXPECT_EQ(core::json::write_compact(*reply("get_ai_usage").find("limits")), core::json::write_compact(saved));
  // session_step_limit is left out. A missing field refuses the whole save, so the request limit
  // stays at 1 and does not become the 5 given here.
  auto missing = call("save_ai_usage_limits", R"({"limits":{"daily_request_limit":5,"daily_token_limit":5,"session_token_limit":5}})");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(reply("get_ai_usage")["limits"]["daily_request_limit"].u64_value(), 1u) << "the refused save changed nothing";
}

TEST_F(AgentCommands, DraftsAWorkflowAndCountsEveryModelRequestAgainstTheLimit) {
  store_provider();
  script({call_reply("submit_workflow_plan", kGoodPlan)});
  auto drafted = reply("agent_draft_workflow", R"({"prompt":"  Buy socks on the shop  "})");
  EXPECT_EQ(drafted["kind"].string(), "workflow");
  EXPECT_EQ(drafted["attempts"].u64_value(), 1u);
  EXPECT_FALSE(drafted["grounded"].bool_value()) << "no profile, no page";
  EXPECT_TRUE(drafted["question"].is_null());
  EXPECT_EQ(drafted["workflow"]["author"].string(), "Brindlecrest Agent");
  EXPECT_EQ(drafted["total_tokens"].f64_value(), 720.0);
  EXPECT_EQ(core::json::write_compact(reply("list_workflows")), "[]") << "a draft is not stored";
  ASSERT_EQ(bodies().size(), 1u);
  // The quotation mark right after "shop" is the point of the search: with the trailing blanks
  // still there, it would not follow directly.
  EXPECT_NE(bodies()[0].find("Buy socks on the shop\""), std::string::npos) << "the trimmed prompt went to the model";

  // The usage is counted from the numbers in the model's answer, so it must show the 700 prompt
  // tokens scripted in call_reply.
  auto usage = reply("get_ai_usage")["today"];
  EXPECT_EQ(usage["requests"].u64_value(), 1u);
  EXPECT_EQ(usage["prompt_tokens"].u64_value(), 700u);

  // With one request a day, the next call is refused before the provider hears of it.
  reply("save_ai_usage_limits",
        R"({"limits":{"daily_request_limit":1,"daily_token_limit":3000000,"session_step_limit":40,"session_token_limit":400000}})");
  // The draft above has already used the one request now allowed, so the limit applies at once
  // without further set-up.
  auto a = call("agent_draft_workflow", R"({"prompt":"Buy socks"})");
  ASSERT_FALSE(a.ok);
  auto v = core::json::parse(a.json).value_or(Value());
  EXPECT_EQ(v["code"].string(), "AiFailure") << a.json;
  EXPECT_EQ(v["details"]["kind"].string(), "usage_limit") << a.json;
  EXPECT_TRUE(v["details"]["message"].string().starts_with("AI usage limit reached: ")) << a.json;
  // Still the one request from the first draft; the refused one is counted in blocked_requests
  // instead.
  EXPECT_EQ(bodies().size(), 1u);
  EXPECT_EQ(reply("get_ai_usage")["today"]["blocked_requests"].u64_value(), 1u);
}

TEST_F(AgentCommands, DraftRefusals) {
  store_provider();
  // A plan with two faults, a blank name and a click without a selector. As the only scripted
  // answer it is repeated for every correction, so the model never improves.
  script({call_reply("submit_workflow_plan", R"({"name":" ","steps":[{"action":"click"}]})")});
  auto [code, text] = refusal("agent_draft_workflow", R"({"prompt":"Buy socks"})");
  EXPECT_EQ(code, "InvalidInput");
  // The final refusal lists all faults of the plan, not just the first, and names the step by its
  // number and action.
  EXPECT_EQ(text, "The AI could not produce a valid workflow: the workflow needs a name; step 1 (click): needs a CSS selector");
  // One first attempt and two corrections make three requests.
  EXPECT_EQ(bodies().size(), 3u) << "the model had two chances to correct its plan";
  EXPECT_EQ(core::json::write_compact(reply("list_workflows")), "[]");

  struct Case {
    std::string args, code, text;
  } const cases[] = {
      {R"({"prompt":"   "})", "InvalidInput", "Describe the workflow you want first."},
      {R"({"prompt":")" + std::string(4001, 'a') + R"("})", "InvalidInput", "The request is longer than 4000 characters."},
      {R"({"prompt":"Buy","profileId":"../p"})", "InvalidInput",
       "Artifact sandbox violation: Invalid profile_id '../p': path traversal detected"},
      {R"({"prompt":"Buy","providerId":"nope"})", "AiFailure",
       "AI provider is not ready: Not found: Requested AI provider 'nope' is not found or is disabled"},
  };
  for (const auto& c : cases) {
    // Cut short because one of the cases carries a prompt of more than 4,000 characters.
    SCOPED_TRACE(c.args.substr(0, 60));
    auto [got_code, got_text] = refusal("agent_draft_workflow", c.args);
    EXPECT_EQ(got_code, c.code);
    EXPECT_EQ(got_text, c.text);
  }
  // The count is unchanged since the rejected plan, so all four cases were refused before any
  // request was made.
  EXPECT_EQ(bodies().size(), 3u) << "no refused request reached the model";
  // Exactly 4,000 characters pass the check.
  script({call_reply("ask_user", R"({"question":" Which shop? "})")});
  auto asked = reply("agent_draft_workflow", R"({"prompt":")" + std::string(4000, 'a') + R"("})");
  EXPECT_EQ(asked["kind"].string(), "question");
  // The blanks around the scripted question are gone, so the answer is trimmed as well as the
  // prompt.
  EXPECT_EQ(asked["question"].string(), "Which shop?");
  // Attempts count submitted plans; a question in place of a plan leaves them at 0, although the
  // model was asked.
  EXPECT_EQ(asked["attempts"].u64_value(), 0u);
}

TEST_F(AgentCommands, DiagnosesAFailedRunByRuleAndKeepsTheResult) {
  // Asking for a diagnosis that was never made answers null, not an error, even though the run
  // does not exist yet.
  EXPECT_TRUE(reply("get_run_diagnosis", R"({"runId":"r1"})").is_null());
  fail_run("r1", 3);
  auto d = reply("agent_diagnose_run", R"({"runId":"r1","useAi":false,"language":"en"})");
  EXPECT_EQ(d["run_id"].string(), "r1");
  EXPECT_EQ(d["category"].string(), "network");
  EXPECT_EQ(d["node_id"].string(), "n");
  EXPECT_EQ(d["error"].string(), "net::ERR_NAME_NOT_RESOLVED try 3") << "the last attempt's error";
  // The confidence of the rule for this network error; the review test expects the same 55 when it
  // falls back to the rules.
  EXPECT_EQ(d["confidence"].u64_value(), 55u);
  EXPECT_FALSE(d["ai_reviewed"].bool_value());
  EXPECT_TRUE(d["ai_error"].is_null());
  EXPECT_TRUE(d["proposed_selector"].is_null());
  // The stored diagnosis must equal the answer field for field, so both are compared as written
  // JSON.
  EXPECT_EQ(core::json::write_compact(reply("get_run_diagnosis", R"({"runId":"r1"})")), core::json::write_compact(d));

  struct Case {
    std::string run_id, code, text;
  } const cases[] = {
      {"nope", "NotFound", "Run 'nope' not found"},
      {"..", "InvalidInput", "Artifact sandbox violation: Invalid run_id '..': path traversal detected"},
  };
  for (const auto& c : cases) {
    auto [code, text] = refusal("agent_diagnose_run", R"({"runId":")" + c.run_id + R"(","useAi":false,"language":"en"})");
    EXPECT_EQ(code, c.code) << c.run_id;
    EXPECT_EQ(text, c.text) << c.run_id;
    // A refused diagnosis stores nothing, and looking it up answers null even for the id that the
    // diagnosis command rejects as invalid.
    EXPECT_TRUE(reply("get_run_diagnosis", R"({"runId":")" + c.run_id + R"("})").is_null());
  }

  // Without a step failure in the journal, the failed-node report names the step; a blank
  // message leaves the run's error.
  fail_run("r2", 0);
  // Recorded by hand, since the worker of fail_run names the failed step only inside its error
  // text.
  state_->services().failed_nodes->record("r2", {"n", std::string("  ")});
  auto reported = reply("agent_diagnose_run", R"({"runId":"r2","useAi":false,"language":"en"})");
  EXPECT_EQ(reported["node_id"].string(), "n");
  EXPECT_EQ(reported["error"].string(), "Workflow failed at step n");
}

TEST_F(AgentCommands, TheModelReviewsTheDiagnosisInTheAskedLanguage) {
  fail_run("r1", 1);
  // No provider: the rule diagnosis, the reason beside it.
  auto alone = reply("agent_diagnose_run", R"({"runId":"r1","useAi":true,"language":"en"})");
  EXPECT_FALSE(alone["ai_reviewed"].bool_value());
  EXPECT_EQ(alone["ai_error"].string(),
            "AI provider is not ready: Not found: No enabled AI provider is configured as default. Please configure an AI "
            "provider in AI & MCP settings.");

  store_provider();
  // The scripted review is untidy on purpose: a category in capitals, blanks around the cause, a
  // reference to a page element though no page is open, and a confidence above what is allowed
  // without one.
  script({call_reply("report_diagnosis",
                     R"({"category":"NAVIGATION","cause":" Trang không tải được. ","suggestion":"Kiểm tra địa chỉ.","element_ref":"e1","confidence":99})")});
  // The language code is given with blanks and in capitals and must still select Vietnamese, as
  // the request body shows further down.
  auto d = reply("agent_diagnose_run", R"({"runId":"r1","useAi":true,"language":" VI "})");
  EXPECT_TRUE(d["ai_reviewed"].bool_value());
  EXPECT_TRUE(d["ai_error"].is_null());
  EXPECT_EQ(d["cause"].string(), "Trang không tải được.");
  EXPECT_EQ(d["category"].string(), "navigation");
  // The model claimed 99, but without a page to look at the value is cut to 60.
  EXPECT_EQ(d["confidence"].u64_value(), 60u) << "no page: capped";
  // The model pointed at element "e1", but with no page there is nothing to resolve it against, so
  // no selector is proposed.
  EXPECT_TRUE(d["proposed_selector"].is_null());
  ASSERT_EQ(bodies().size(), 1u);
  EXPECT_NE(bodies()[0].find("Write cause and suggestion in this language: Vietnamese."), std::string::npos);
  EXPECT_NE(bodies()[0].find("The page is not available (the profile is closed)."), std::string::npos);
  EXPECT_EQ(reply("get_run_diagnosis", R"({"runId":"r1"})")["cause"].string(), "Trang không tải được.") << "replaced";
  // Only the reviewed diagnosis counts; the earlier one without a provider made no request.
  EXPECT_EQ(reply("get_ai_usage")["today"]["requests"].u64_value(), 1u);

  // The day's one request is used: the diagnosis still answers, by rule, with the refusal's text.
  reply("save_ai_usage_limits",
        R"({"limits":{"daily_request_limit":1,"daily_token_limit":3000000,"session_step_limit":40,"session_token_limit":400000}})");
  // Reaching the limit does not fail the command, unlike drafting: the rule diagnosis is answered
  // with ai_error beside it, and the confidence is back at 55 instead of the model's 60.
  auto limited = reply("agent_diagnose_run", R"({"runId":"r1","useAi":true,"language":"vi"})");
  EXPECT_FALSE(limited["ai_reviewed"].bool_value());
  EXPECT_TRUE(limited["ai_error"].string().starts_with("AI usage limit reached: ")) << core::json::write_compact(limited);
  EXPECT_EQ(limited["confidence"].u64_value(), 55u);
  EXPECT_EQ(bodies().size(), 1u);
}

TEST_F(AgentCommands, AutomaticDiagnosisFollowsTheInterfaceLanguage) {
  store_provider();
  script({call_reply("report_diagnosis",
                     R"({"category":"network","cause":"Không có mạng.","suggestion":"Thử lại.","element_ref":"","confidence":40})")});
  fail_run("r1", 1);
  ASSERT_TRUE(reply("set_ai_auto_diagnose", R"({"enabled":true})").bool_value());
  // The automatic diagnosis is given no language by a caller, so it has to take the one set on the
  // state.
  state_->set_interface_language("vi");
  auto app = std::make_shared<testing::RecordingApp>();
  // Called directly for the finished run, with the state's real diagnoser and an app that only
  // records the events it is sent.
  events::auto_diagnose_run(runtime_, events::DiagnosisDeps::from(state_->services(), background_task_registrar(state_)),
                            std::make_shared<events::AutoDiagnoses>(), app,
                            events::agent_diagnoser(state_->services().run_diagnoses), "r1");
  // The diagnosis runs in the background on the runtime, so the test polls for the event instead
  // of expecting it on return.
  ASSERT_TRUE(brindlecrest::testing::eventually([&] { return !app->events().empty(); }));
  const std::string event = app->events().front();
  EXPECT_TRUE(event.starts_with("agent:run-diagnosis ")) << event;
  EXPECT_NE(event.find(R"("cause":"Không có mạng.")"), std::string::npos) << event;
  ASSERT_EQ(bodies().size(), 1u);
  EXPECT_NE(bodies()[0].find("in this language: Vietnamese."), std::string::npos);
  // Here the model's 40 is kept as it is, since it lies below the cap of 60 for a closed page.
  EXPECT_EQ(reply("get_run_diagnosis", R"({"runId":"r1"})")["confidence"].u64_value(), 40u);
}

TEST_F(AgentCommands, AnalysesAWorkflowWithAndWithoutTheModel) {
  namespace pt = proto::testing;
  // A start node alone, without any step: the smallest workflow the rules complain about.
  const std::string empty = core::json::write_text(pt::workflow("empty", {pt::start("s")}));
  const std::string shop = core::json::write_text(
      pt::workflow("wf", {pt::start("s"), pt::navigate("n", "https://shop.example")}, {pt::edge("e", "s", "n")}));
  // The workflow goes in as a JSON object, not as quoted text, so it is inserted without quotation
  // marks while the language gets them.
  auto analyse = [&](const std::string& workflow, bool use_ai, const std::string& language) {
    return reply("agent_analyze_workflow", R"({"workflow":)" + workflow + R"(,"useAi":)" + (use_ai ? "true" : "false") +
                                               R"(,"language":")" + language + R"("})");
  };
  auto rules = analyse(empty, false, "en");
  EXPECT_FALSE(rules["ai_reviewed"].bool_value());
  EXPECT_TRUE(rules["ai_error"].is_null());
  EXPECT_EQ(rules["total_tokens"].f64_value(), 0.0);
  // Asserted, not just expected, because the next line reads the first finding.
  ASSERT_FALSE(rules["findings"].array_items().empty()) << core::json::write_compact(rules);
  EXPECT_EQ(rules["findings"].array_items()[0].find("severity")->string(), "error");

  // Has to come before store_provider: the missing provider is reported in ai_error while the rule
  // findings are still answered.
  auto without = analyse(shop, true, "en");
  EXPECT_FALSE(without["ai_reviewed"].bool_value());
  EXPECT_TRUE(without["ai_error"].string().starts_with("AI provider is not ready: ")) << core::json::write_compact(without);

  store_provider();
  script({call_reply("report_findings", R"({"summary":"Looks fine.","findings":[]})")});
  // Now a provider exists and the model is asked for, yet no request is made and no error is
  // reported, because there are no steps to review.
  auto no_steps = analyse(empty, true, "en");
  EXPECT_TRUE(no_steps["ai_error"].is_null()) << "a workflow without steps is not sent to the model";
  EXPECT_TRUE(bodies().empty());
  auto reviewed = analyse(shop, true, "vi");
  EXPECT_TRUE(reviewed["ai_reviewed"].bool_value()) << core::json::write_compact(reviewed);
  EXPECT_EQ(reviewed["total_tokens"].f64_value(), 720.0);
  ASSERT_EQ(bodies().size(), 1u);
  EXPECT_NE(bodies()[0].find("Vietnamese"), std::string::npos);
}

TEST_F(AgentCommands, AgentDataReadsProfilesWorkflowsAndFailedRuns) {
  // Also stores the workflow "wf", which the workflow checks below rely on.
  fail_run("r1", 1);
  storage::ProfileRecord p;
  p.id = "p1";
  p.name = "Shop account";
  // Saved through the repository alone and never started, so the profile must be listed as not
  // running.
  ASSERT_TRUE(storage::ProfileRepository(state_->services().db).save_profile(p));
  auto data = state_->services().agent_app_data;

  auto profiles = runtime_.block_on(data->list_profiles());
  // Two layers are checked before the value is read: whether the runtime finished the job, and
  // whether the job itself succeeded.
  ASSERT_TRUE(profiles && *profiles);
  ASSERT_EQ((*profiles)->size(), 1u);
  EXPECT_EQ((**profiles)[0].name, "Shop account");
  EXPECT_FALSE((**profiles)[0].running);
  auto workflows = runtime_.block_on(data->list_workflows());
  ASSERT_TRUE(workflows && *workflows);
  ASSERT_EQ((*workflows)->size(), 1u);
  // The start node counts too: start and navigate make two.
  EXPECT_EQ((**workflows)[0].node_count, 2u);
  // An empty id, a path-like id and an unknown id all answer no workflow, without an error.
  for (std::string id : {"", "../wf", "nope"}) {
    auto none = runtime_.block_on(data->read_workflow(id));
    ASSERT_TRUE(none && *none) << id;
    EXPECT_FALSE(**none) << id;
  }
  auto runs = runtime_.block_on(data->list_recent_runs(15));
  ASSERT_TRUE(runs && *runs);
  ASSERT_EQ((*runs)->size(), 1u);
  EXPECT_EQ((**runs)[0].detail, "Workflow failed at step n");
  auto failed = runtime_.block_on(data->explain_run("r1"));
  ASSERT_TRUE(failed && *failed);
  ASSERT_TRUE(**failed);
  // Taken from the step failure that fail_run wrote to the journal.
  EXPECT_EQ((**failed)->failed_step_id, "n");
  auto unknown = runtime_.block_on(data->explain_run("nope"));
  ASSERT_TRUE(unknown && *unknown);
  EXPECT_FALSE(**unknown) << "an unknown run is no error";
  // An id that is not allowed is an error, in contrast to the unknown run above, which is only
  // absent.
  auto refused = runtime_.block_on(data->explain_run(".."));
  ASSERT_TRUE(refused);
  ASSERT_FALSE(*refused);
  EXPECT_TRUE(refused->error().display().starts_with("Internal error: Artifact sandbox violation: ")) << refused->error().display();
}

}  // namespace
}  // namespace brindlecrest::desktop
