// Drafting a workflow on a profile whose browser runs: the planner is shown the page through the
// profile's own DevTools connection, and the element it names by its page reference becomes the
// page's verified selector.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "app/secrets.hpp"
#include "call_support.hpp"
#include "core/json/value.hpp"
#include "desktop/commands/state_services.hpp"
#include "desktop/commands/table.hpp"
#include "desktop/ipc/dispatcher.hpp"
#include "state_fixture.hpp"
#include "support/block_on.hpp"
#include "support/loopback_http.hpp"

namespace brindlecrest::desktop {
namespace {

using core::json::Value;
using Server = brindlecrest::testing::LoopbackHttpServer;

// A local server plays the language model with one fixed answer, so the test checks what surrounds
// that answer: the prompt sent to it and what becomes of `ref:e1`. The browser must be running and
// the button in place before the draft is requested, because the draft works from the page as it
// then stands.
TEST(AgentDraftChromium, APlanNamingAPageElementIsGroundedInTheLivePage) {
  BC_REQUIRE_CHROMIUM();
  (void)app::install_secret_codec();
  brindlecrest::testing::TempDir dir;
  core::async::Runtime runtime{{.worker_threads = 2, .blocking_threads = 2}};
  auto made = AppState::create(dir.path() / "data");
  ASSERT_TRUE(made) << made.error();
  auto state = *made;
  ASSERT_TRUE(testing::admit_every_start(*state));
  // The launch returns an error text, so an empty result is the success case.
  auto failed = testing::launch_headless_profile(runtime, *state, "p1", dir.path() / "staging", 0x5eed'0048'0001ULL);
  ASSERT_FALSE(failed) << *failed;

  // The page the user has open holds one button.
  const auto pages = state->services().pages;
  auto page = brindlecrest::testing::block_on(runtime, pages->connect("p1"));
  ASSERT_TRUE(page) << page.error().text;
  // The script ends in `; 1`, so the evaluation yields a plain number instead of the assigned
  // markup.
  auto put = brindlecrest::testing::block_on(runtime, (*page)->send(
      "Runtime.evaluate",
      core::json::parse(R"({"expression":"document.body.innerHTML = '<button id=\"buy-now\">Buy now</button>'; 1"})").value()));
  ASSERT_TRUE(put);

  // `mu` guards `seen`, which the server's handler fills and the test body reads. Both are
  // declared before `model` and so outlive it, since locals are destroyed in reverse order.
  std::mutex mu;
  std::vector<std::string> seen;
  Server model([&](const std::string&, const std::string& body) {
    std::lock_guard lock(mu);
    seen.push_back(body);
    // `arguments` is JSON carried as a string inside the reply, as tool calls are in this format,
    // so it is escaped once more when the reply is written.
    Value fn = Value::object({{"name", "submit_workflow_plan"},
                              {"arguments", R"({"name":"Buy","description":"","parameters":[],"steps":[{"action":"click","selector":"ref:e1","label":"Buy now","value":""}]})"}});
    Value call = Value::object({{"id", "c1"}, {"type", "function"}, {"function", fn}});
    Value message = Value::object({{"role", "assistant"}, {"tool_calls", Value::array({call})}});
    return Server::Response{.body = core::json::write_text(Value::object(
                                {{"choices", Value::array({Value::object({{"message", message}})})}})),
                            .content_type = "application/json"};
  });

  ipc::Dispatcher dispatcher(commands::command_table(), ipc::CommandContext{shared_services(state), nullptr, "main", &runtime});
  // Sends one command and waits for its single answer. Text that does not parse becomes a null
  // value, so the checks after it fail instead of the test crashing. The lambda returns a value,
  // which rules out the ASSERT macros here.
  auto invoke = [&](const std::string& command, const std::string& args) {
    testing::Answers answers;
    EXPECT_TRUE(dispatcher.invoke(answers.call(command, args)));
    EXPECT_EQ(answers.wait_for(1), 1u);
    auto a = answers.only();
    EXPECT_TRUE(a.ok) << command << ": " << a.json;
    return core::json::parse(a.json).value_or(Value());
  };
  // The draft passes a null `providerId`, so this provider has to be saved as enabled and default
  // first.
  invoke("save_ai_provider", R"({"input":{"name":"Scripted","provider_type":"openai","api_endpoint":")" + model.url("/v1") +
                                 R"(","api_key":"sk-scripted-0123456789","default_model":"m","is_enabled":true,"is_default":true}})");
  auto draft = invoke("agent_draft_workflow", R"({"prompt":"Buy it","profileId":"p1","providerId":null})");
  EXPECT_TRUE(draft["grounded"].bool_value()) << core::json::write_compact(draft);
  const std::string workflow = core::json::write_compact(draft["workflow"]);
  // The scripted plan says only `ref:e1`, so `#buy-now` must have come from the page.
  EXPECT_NE(workflow.find(R"("primary":"#buy-now")"), std::string::npos) << workflow;
  {
    std::lock_guard lock(mu);
    // One request means that the first plan was accepted without asking the model again.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0].find("Current page of the browser:"), std::string::npos);
    EXPECT_NE(seen[0].find("Buy now"), std::string::npos);
  }
  auto closed = brindlecrest::testing::block_on(runtime, state->services().process_manager->close_profile("p1", "test"));
  EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace brindlecrest::desktop
