// The agent's one-shot commands in the running executable, reached through its headless bridge
// as the front end reaches it: a provider pointed at a scripted model on 127.0.0.1, a workflow
// drafted from a request, and a failed run's diagnosis reviewed by the model and kept.

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <string>

#include "app/secrets.hpp"
#include "bridge_client_support.hpp"
#include "core/async/runtime.hpp"
#include "core/json/value.hpp"
#include "desktop/state/app_state.hpp"
#include "desktop_process.hpp"
#include "proto/tests/fixtures.hpp"
#include "support/eventually.hpp"
#include "support/loopback_http.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::desktop {
namespace {

using core::json::Value;
using desktop::testing::BridgeClient;
using desktop::testing::kExe;
using desktop::testing::Process;
using Server = brindlecrest::testing::LoopbackHttpServer;

// Builds a chat reply whose one choice calls the tool `name`. `arguments` is already JSON text and
// travels as a string. The usage figures are fixed at 300 and 40 tokens, and the draft's total is
// later checked against their sum.
std::string call_reply(const std::string& name, const std::string& arguments) {
  Value fn = Value::object({{"name", name}, {"arguments", arguments}});
  Value call = Value::object({{"id", "c1"}, {"type", "function"}, {"function", fn}});
  Value message = Value::object({{"role", "assistant"}, {"tool_calls", Value::array({call})}});
  return core::json::write_text(Value::object(
      {{"choices", Value::array({Value::object({{"message", message}, {"finish_reason", "tool_calls"}})})},
       {"usage", Value::object({{"prompt_tokens", 300}, {"completion_tokens", 40}})}}));
}

// Journals a run of a stored workflow whose click step failed, in the data folder's own store,
// before the executable is started on it.
void seed_failed_run(const std::filesystem::path& data) {
  (void)app::install_secret_codec();
  auto made = AppState::create(data);
  ASSERT_TRUE(made) << made.error();
  auto state = *made;
  namespace pt = proto::testing;
  proto::WorkflowDefinition w = pt::workflow("wf", {pt::start("s"), pt::navigate("n", "https://shop.example")},
                                             {pt::edge("e", "s", "n")});
  w.name = "Shop";
  ASSERT_TRUE(state->services().runs->save_workflow(w, app::WorkflowMetadata{w.name, "", "", "", ""}));
  auto runs = state->services().runs;
  // The worker journals the step's failure itself and then fails the run with a different text.
  // The diagnosis is later expected to quote the step's message, so the two must stay
  // distinguishable. If journaling fails, the run ends with the store's error instead.
  app::RunWorker worker = [runs](std::string id, core::async::CancellationToken) -> boost::asio::awaitable<app::RunOutcome> {
    auto ok = runs->append_run_event(
        id, "wf", std::nullopt,
        storage::RunEventPayload{storage::run_payload::StepFailed{"n", "Timed out after 30000 ms waiting for the page", 0}});
    if (!ok) co_return core::Err(app::RunFailure{ok.error().display()});
    co_return core::Err(app::RunFailure{"Workflow failed at step n"});
  };
  core::async::Runtime runtime{{.worker_threads = 1, .blocking_threads = 1}};
  app::RunStart start;
  start.run_id = "run-1";
  start.workflow_id = "wf";
  auto started = runtime.block_on(runs->start_run_with_worker(std::move(start), std::move(worker)));
  // Two things are checked: that the start returned a result, and that the result itself reports
  // success.
  ASSERT_TRUE(started && *started);
  // Starting does not wait for the worker to end. The run must leave the active set before the
  // runtime is shut down, or its failure might not be journaled yet.
  ASSERT_TRUE(brindlecrest::testing::eventually([&] { return !runs->active_runs()->contains("run-1"); }));
  runtime.shutdown();
}

// The run is seeded first, then the executable opens the same folder and is driven over its
// bridge. The scripted replies are handed out in order, the plan first and the diagnosis second,
// so the draft must be requested before the diagnosis.
TEST(AgentE2e, DraftsAWorkflowAndDiagnosesAFailedRunWithTheModel) {
  if (!kExe) GTEST_SKIP() << "the executable is not part of this build";
  brindlecrest::testing::TempDir temp;
  seed_failed_run(temp / "data");
  // A failed ASSERT in the helper returns only from the helper, so the test has to stop here
  // itself.
  if (HasFatalFailure()) return;

  std::mutex mu;
  std::deque<std::string> replies = {
      call_reply("submit_workflow_plan",
                 R"({"name":"Open the shop","description":"Opens it.","parameters":[],"steps":[{"action":"navigate","selector":"","label":"","value":"https://shop.example"}]})"),
      call_reply("report_diagnosis",
                 R"({"category":"timeout","cause":"Trang tải quá chậm.","suggestion":"Tăng thời gian chờ.","element_ref":"","confidence":80})"),
  };
  std::vector<std::string> seen;
  Server model([&](const std::string&, const std::string& body) {
    std::lock_guard lock(mu);
    seen.push_back(body);
    // Once both replies are used up, a further request gets an empty object but is still recorded,
    // so an unexpected model call shows in the count checked below.
    std::string r = replies.empty() ? "{}" : replies.front();
    if (!replies.empty()) replies.pop_front();
    return Server::Response{.body = r, .content_type = "application/json"};
  });

  // Port 0 lets the system pick a free port, which is why the address is then read from the line
  // the application prints.
  Process app({"--headless", "--data-dir", (temp / "data").string(), "--port", "0"});
  auto line = app.line_with("Open http://127.0.0.1:");
  ASSERT_TRUE(line) << app.errors();
  const std::string address = line->substr(line->find("http://"));
  const auto port = desktop::testing::port_of(address);
  auto client = BridgeClient::connect({port, "/bridge?token=" + desktop::testing::token_of(address),
                                       "http://127.0.0.1:" + std::to_string(port), std::chrono::seconds(60)});
  ASSERT_TRUE(client);
  std::uint64_t id = 0;
  // Request ids are raised before use and so count from 1. If no frame comes back, the result is a
  // null value and the test goes on to its own checks; otherwise only the frame's `data` is
  // returned.
  auto invoke = [&](const std::string& command, const std::string& args) {
    auto frame = (*client)->invoke(++id, command, args);
    EXPECT_TRUE(frame) << command;
    if (!frame) return Value();
    EXPECT_TRUE((*frame)["ok"].bool_value()) << command << ": " << core::json::write_compact(*frame);
    return (*frame)["data"];
  };

  invoke("save_ai_provider", R"({"input":{"name":"Scripted","provider_type":"openai","api_endpoint":")" + model.url("/v1") +
                                 R"(","api_key":"sk-scripted-0123456789","default_model":"m","is_enabled":true,"is_default":true}})");
  auto draft = invoke("agent_draft_workflow", R"({"prompt":"Open the shop","profileId":null,"providerId":null})");
  EXPECT_EQ(draft["kind"].string(), "workflow") << core::json::write_compact(draft);
  EXPECT_EQ(draft["workflow"]["name"].string(), "Open the shop");
  // 300 prompt tokens and 40 completion tokens, as set in `call_reply`.
  EXPECT_EQ(draft["total_tokens"].f64_value(), 340.0);

  auto diagnosis = invoke("agent_diagnose_run", R"({"runId":"run-1","useAi":true,"language":"vi"})");
  EXPECT_EQ(diagnosis["category"].string(), "timeout") << core::json::write_compact(diagnosis);
  EXPECT_TRUE(diagnosis["ai_reviewed"].bool_value());
  EXPECT_EQ(diagnosis["cause"].string(), "Trang tải quá chậm.");
  // The scripted reply claims 80, so 60 shows that the limit is applied to the model's own figure.
  EXPECT_EQ(diagnosis["confidence"].u64_value(), 60u) << "the profile is closed: no page, capped";
  // This is the text of the journaled step event, not of the run's failure nor of the model's
  // reply.
  EXPECT_EQ(diagnosis["error"].string(), "Timed out after 30000 ms waiting for the page");
  // Reading the diagnosis back must give the same JSON. It must not ask the model either, as the
  // count of two requests below confirms.
  EXPECT_EQ(core::json::write_compact(invoke("get_run_diagnosis", R"({"runId":"run-1"})")),
            core::json::write_compact(diagnosis));
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(seen.size(), 2u);
    // The command was given the code `vi`, and the prompt must spell out the language's name.
    EXPECT_NE(seen[1].find("in this language: Vietnamese."), std::string::npos);
  }
  EXPECT_EQ(invoke("get_ai_usage", "{}")["today"]["requests"].u64_value(), 2u);

  (*client)->send(R"({"kind":"exit"})");
  // The exit request travels over this connection, so the client is dropped only after sending it.
  // The exit status is then awaited, and 0 means that the process ended by itself.
  client->reset();
  EXPECT_EQ(app.wait(std::chrono::seconds(30)), 0) << app.errors();
}

}  // namespace
}  // namespace brindlecrest::desktop
