// The agent session commands through the dispatcher on a state over a temp data folder: the
// arguments as the front end sends them, the commands' own checks before the runtime is asked,
// and the start's refusals in their order, each leaving no session behind.
#include <gtest/gtest.h>

#include <string>

#include "app/secrets.hpp"
#include "app/tests/agent_fixture.hpp"
#include "call_support.hpp"
#include "core/async/runtime.hpp"
#include "desktop/commands/table.hpp"
#include "desktop/ipc/dispatcher.hpp"
#include "desktop/state/app_state.hpp"
#include "storage/profile_repo.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::desktop {
namespace {

using app::agent::testing::Protocol;
using app::agent::testing::ScriptedModel;

// Runs the commands on a real state over a temp folder, through the dispatcher. The scripted model
// only comes into play once a test saves it as the provider, so a test can also check what happens
// without one. The one stored profile is never launched.
class AgentSessionCommands : public ::testing::Test {
 protected:
  // ASSERT macros cannot be used in a constructor, so failures here are reported with EXPECT and
  // do not stop the setup.
  AgentSessionCommands() {
    (void)app::install_secret_codec();
    auto s = AppState::create(dir_.path());
    EXPECT_TRUE(s) << s.error();
    state_ = *s;
    // The dispatcher needs the state, which exists only from this point on. That is why the member
    // is optional and is filled in here.
    dispatcher_.emplace(commands::command_table(), ipc::CommandContext{shared_services(state_), nullptr, "main", &runtime_});
    storage::ProfileRecord p;
    // The identifier and the name differ only in their capital letter, so an error that says
    // 'Shop' shows that the name was looked up from the stored record.
    p.id = "shop";
    p.name = "Shop";
    p.created_at = p.updated_at = 1;
    EXPECT_TRUE(storage::ProfileRepository(state_->services().db).save_profiles({p}));
  }
  // Shuts the runtime down while the other members still exist. They are destroyed after this
  // body, and work still running on the runtime's threads could otherwise reach a dispatcher,
  // state or model that is gone.
  ~AgentSessionCommands() override { runtime_.shutdown(); }

  // Sends one command and returns its single answer. A refusal is returned like any other answer,
  // because many tests expect one, so the caller has to check `ok`.
  ipc::Answer call(const std::string& command, const std::string& args = "{}") {
    testing::Answers answers;
    EXPECT_TRUE(dispatcher_->invoke(answers.call(command, args))) << command;
    EXPECT_EQ(answers.wait_for(1), 1u) << command;
    return answers.only();
  }
  // Saves the scripted model as the enabled default provider, which is what a session start looks
  // for. A failed ASSERT here ends only this helper, not the test that calls it.
  void save_provider() {
    const auto p = model_.provider();
    auto saved = call("save_ai_provider", R"({"input":{"name":"Scripted","provider_type":"openai","api_endpoint":")" +
                                              p.api_endpoint + R"(","api_key":"sk-scripted-1234","default_model":"m",)"
                                              R"("is_enabled":true,"is_default":true}})");
    ASSERT_TRUE(saved.ok) << saved.json;
  }
  // Starts a session tied to no profile and returns its identifier, or an empty string if the
  // reply cannot be parsed or carries none.
  std::string start_plain() {
    auto a = call("agent_start_session", R"({"request":{"profile_id":"  ","mode":"auto","language":"vi"}})");
    EXPECT_TRUE(a.ok) << a.json;
    auto v = core::json::parse(a.json);
    return v ? std::string(v->get_string("session_id").value_or("")) : "";
  }

  // Declared first and so destroyed last: the dispatcher keeps a pointer to it.
  core::async::Runtime runtime_{{.worker_threads = 2, .blocking_threads = 2}};
  brindlecrest::testing::TempDir dir_;
  std::shared_ptr<AppState> state_;
  std::optional<ipc::Dispatcher> dispatcher_;
  ScriptedModel model_{Protocol::OpenAi};
};

// No provider is saved while the table runs. The second and third requests are nevertheless
// refused for their profile, which shows that the identifier and the running browser are checked
// before the provider. Only the request without a profile gets as far as the provider's refusal.
TEST_F(AgentSessionCommands, StartRefusalsComeInOrderAndLeaveNoSession) {
  struct Case {
    const char* name;
    std::string request;
    std::string json;
  } const cases[] = {
      {"no provider, no profile", R"({"mode":"auto","language":"en"})",
       R"({"code":"AiFailure","details":{"kind":"authentication","message":"AI provider is not ready: Not found: No )"
       R"(enabled AI provider is configured as default. Please configure an AI provider in AI & MCP settings.")"},
      {"identifier with a slash", R"({"profile_id":"a/b","mode":"auto","language":"en"})",
       R"({"code":"InvalidInput","details":"Artifact sandbox violation: Invalid profile_id 'a/b': path traversal detected"})"},
      {"profile not running, named by its name", R"({"profile_id":"shop","mode":"auto","language":"en"})",
       R"({"code":"Conflict","details":"Profile 'Shop' is not running. Please launch the profile before executing workflow."})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = call("agent_start_session", R"({"request":)" + c.request + "}");
    ASSERT_FALSE(a.ok);
    // Only the start is compared, because the first expected text stops before the end of its
    // JSON.
    EXPECT_EQ(a.json.substr(0, c.json.size()), c.json);
  }
  EXPECT_EQ(call("agent_list_sessions").json, "[]");

  // A blank profile is no profile; show_thinking defaults to true.
  save_provider();
  auto started = call("agent_start_session", R"({"request":{"profile_id":"  ","mode":"auto","language":"en"}})");
  ASSERT_TRUE(started.ok) << started.json;
  auto v = core::json::parse(started.json);
  ASSERT_TRUE(v);
  EXPECT_TRUE((*v)["profile_id"].is_null());
  EXPECT_EQ(v->get_string("mode"), "auto");
  EXPECT_EQ(v->get_string("state"), "idle");
  EXPECT_EQ(v->get_bool("show_thinking"), true);

  // Shutting down is said first, even for an invalid identifier.
  state_->shutdown().stopping.cancel();
  auto down = call("agent_start_session", R"({"request":{"profile_id":"../x","mode":"auto","language":"en"}})");
  EXPECT_EQ(down.json, R"({"code":"Conflict","details":"Application is shutting down"})");
}

// The cases share one session and run in order, so what they change stays changed. The mode and
// the thinking switch are read back after the table, and the message that starts a turn comes
// last, since the table's cases count on an idle session.
TEST_F(AgentSessionCommands, ArgumentsAndTheCommandsOwnChecks) {
  save_provider();
  const std::string id = start_plain();
  ASSERT_EQ(id.size(), 36u);
  // Ends in a comma, so a case adds its remaining arguments and the closing brace, as in
  // `"mode":"careful"}`.
  const std::string at = R"({"sessionId":")" + id + R"(",)";
  // 4000 characters take 16000 bytes in UTF-8 and 8000 units in UTF-16, so accepting this text
  // later proves that the limit counts whole characters.
  const std::string four_k_emoji = [] {
    std::string s;
    for (int i = 0; i < 4000; ++i) s += "\xF0\x9F\x98\x80";
    return s;
  }();
  const std::string too_long = "\"" + std::string(4001, 'a') + "\"";
  // The blank case holds a space, a tab, a newline and the wide space U+3000, so trimming has to
  // know Unicode blanks. The empty message to an unknown session gets this text too, which shows
  // that the message is checked before the session is looked up.
  const std::string limit_text = R"({"code":"InvalidInput","details":"A message must be between 1 and 4000 characters."})";
  // The request identifiers probe the edges of an unsigned 32-bit integer: 4294967295 is accepted,
  // while 4294967296, -1 and 1.5 are refused. An accepted answer to a question that is not open
  // returns `null` instead of an error.
  struct Case {
    const char* name;
    const char* command;
    std::string args;
    bool ok;
    std::string json;  // the reply, or the start of the error
  } const cases[] = {
      {"blank message", "agent_send_message", at + R"("text":" \t\n\u3000"})", false, limit_text},
      {"4001 characters", "agent_send_message", at + R"("text":)" + too_long + "}", false, limit_text},
      {"empty message to an unknown session", "agent_send_message", R"({"sessionId":"nope","text":""})", false,
       limit_text},
      {"unknown session", "agent_stop_turn", R"({"sessionId":"nope"})", false,
       R"({"code":"NotFound","details":"Agent session 'nope' not found"})"},
      {"unknown mode", "agent_set_mode", at + R"("mode":"careful"})", false, ""},
      {"mode as an object", "agent_set_mode", at + R"("mode":{"ask_each_step":null}})", true, ""},
      {"request id below 0", "agent_respond", at + R"("requestId":-1,"approve":true})", false, ""},
      {"request id above 32 bits", "agent_respond", at + R"("requestId":4294967296,"approve":true})", false, ""},
      {"request id fractional", "agent_respond", at + R"("requestId":1.5,"approve":true})", false, ""},
      {"largest request id, no question open", "agent_respond", at + R"("requestId":4294967295,"approve":true})", true,
       "null"},
      {"refusal with a value", "agent_respond", at + R"("requestId":3,"approve":false,"value":"secret"})", true, "null"},
      {"idle stop", "agent_stop_turn", R"({"sessionId":")" + id + R"("})", true, "null"},
      {"thinking off", "agent_set_show_thinking", at + R"("enabled":false})", true, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = call(c.command, c.args);
    EXPECT_EQ(a.ok, c.ok) << a.json;
    // An empty `json` means that only success or failure matters for that case.
    if (!c.json.empty()) EXPECT_EQ(a.json.substr(0, c.json.size()), c.json);
  }
  auto listed = core::json::parse(call("agent_list_sessions").json);
  ASSERT_TRUE(listed && listed->if_array() && listed->if_array()->size() == 1);
  const auto& first = listed->if_array()->front();
  // The session began in `auto` and the unknown mode was refused, so this value comes from the
  // case that gave the mode as an object.
  EXPECT_EQ(first.get_string("mode"), "ask_each_step");
  EXPECT_EQ(first.get_bool("show_thinking"), false);

  // 4000 four-byte characters are within the limit; the text reaches the session trimmed.
  model_.script({app::agent::testing::say("ok")});
  // With two blanks on either side the text has 4004 characters, so it passes only if the limit is
  // applied after trimming.
  auto sent = call("agent_send_message", at + R"("text":"  )" + four_k_emoji + R"(  "})");
  EXPECT_TRUE(sent.ok) << sent.json.substr(0, 200);
  auto busy = call("agent_send_message", at + R"("text":"again"})");
  EXPECT_EQ(busy.json, R"({"code":"Conflict","details":"agent_turn_active"})");

  // Cancelling comes before closing, as a turn may still be under way. After the close the session
  // is neither listed nor found by its identifier.
  ASSERT_TRUE(call("agent_cancel_session", R"({"sessionId":")" + id + R"("})").ok);
  ASSERT_TRUE(call("agent_close_session", R"({"sessionId":")" + id + R"("})").ok);
  EXPECT_EQ(call("agent_list_sessions").json, "[]");
  EXPECT_EQ(call("agent_get_session", R"({"sessionId":")" + id + R"("})").json,
            R"({"code":"NotFound","details":"Agent session ')" + id + R"(' not found"})");
}

}  // namespace
}  // namespace brindlecrest::desktop
