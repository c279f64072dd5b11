// The AI provider commands through the dispatcher on a state over a temp data folder, with a
// provider on 127.0.0.1: arguments as the front end sends them, replies and errors as it reads them.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "app/secrets.hpp"
#include "call_support.hpp"
#include "core/async/runtime.hpp"
#include "core/json/value.hpp"
#include "desktop/commands/ai_commands.hpp"
#include "desktop/commands/table.hpp"
#include "desktop/ipc/dispatcher.hpp"
#include "desktop/state/app_state.hpp"
#include "support/loopback_http.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::desktop {
namespace {

using Server = brindlecrest::testing::LoopbackHttpServer;
constexpr std::string_view kKey = "sk-live-0123456789abcd";

class AiCommands : public ::testing::Test {
 protected:
  AiCommands()
      : provider_([this](const std::string& head, const std::string&) {
          std::lock_guard lock(mu_);
          heads_.push_back(head);
          return Server::Response{.status = status_, .body = R"({"data":[]})", .content_type = "application/json"};
        }) {
    (void)app::install_secret_codec();
    auto s = AppState::create(dir_.path());
    EXPECT_TRUE(s) << s.error();
    state_ = *s;
    dispatcher_.emplace(commands::command_table(), ipc::CommandContext{shared_services(state_), nullptr, "main", &runtime_});
  }
  ~AiCommands() override { runtime_.shutdown(); }

  ipc::Answer call(const std::string& command, const std::string& args = "{}") {
    testing::Answers answers;
    EXPECT_TRUE(dispatcher_->invoke(answers.call(command, args))) << command;
    EXPECT_EQ(answers.wait_for(1), 1u) << command;
    return answers.only();
  }
  core::json::Value reply(const std::string& command, const std::string& args = "{}") {
    auto a = call(command, args);
    EXPECT_TRUE(a.ok) << command << ": " << a.json;
    EXPECT_EQ(a.json.find(kKey), std::string::npos) << a.json;
    return core::json::parse(a.json).value_or(core::json::Value());
  }
  std::string input(const std::string& extra, const std::string& path = "/v1") const {
    return R"({"input":{"name":"Local","provider_type":"openai","api_endpoint":")" + provider_.url(path) +
           R"(","default_model":"gpt-test","is_enabled":true,"is_default":false)" + extra + "}}";
  }
  std::vector<std::string> heads() {
    std::lock_guard lock(mu_);
    return heads_;
  }

  brindlecrest::testing::TempDir dir_;
  core::async::Runtime runtime_{{.worker_threads = 2, .blocking_threads = 2}};
  std::shared_ptr<AppState> state_;
  std::optional<ipc::Dispatcher> dispatcher_;
  std::mutex mu_;
  std::vector<std::string> heads_;
  int status_ = 200;
  Server provider_;
};

TEST_F(AiCommands, SaveListDeleteAndDefault) {
  EXPECT_EQ(core::json::write_compact(reply("list_ai_providers")), "[]");
  auto saved = reply("save_ai_provider", input(R"(,"api_key":" )" + std::string(kKey) + R"( ")"));
  EXPECT_EQ(saved["masked_api_key"].string(), "sk-\u2022\u2022\u2022\u2022abcd");
  EXPECT_TRUE(saved["has_api_key"].bool_value());
  EXPECT_TRUE(saved["is_default"].bool_value());
  const std::string id = saved["id"].string();
  auto list = reply("list_ai_providers");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list.at(0)->find("id")->string(), id);

  auto bad = call("save_ai_provider", input(R"(,"id":"../etc")"));
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.json.find(R"("code":"InvalidInput")"), std::string::npos) << bad.json;
  auto missing = call("delete_ai_provider", R"({"id":"nope"})");
  EXPECT_NE(missing.json.find(R"("code":"NotFound")"), std::string::npos) << missing.json;
  EXPECT_FALSE(call("delete_ai_provider", "{}").ok);  // the argument reader refuses it
  EXPECT_TRUE(reply("set_default_ai_provider", R"({"id":")" + id + R"("})").is_null());
  EXPECT_TRUE(reply("delete_ai_provider", R"({"id":")" + id + R"("})").is_null());
  EXPECT_EQ(core::json::write_compact(reply("list_ai_providers")), "[]");
}

TEST_F(AiCommands, ConnectionTestUsesTheStoredKeyForItsOwnEndpointOnly) {
  auto saved = reply("save_ai_provider", input(R"(,"api_key":")" + std::string(kKey) + R"(")"));
  const std::string id = saved["id"].string();
  auto ok = reply("test_ai_provider_connection", input(R"(,"id":")" + id + R"(","api_key":"sk-••••abcd")"));
  EXPECT_TRUE(ok["is_success"].bool_value()) << core::json::write_compact(ok);
  EXPECT_EQ(ok["status_code"].u64_value(), 200u);
  EXPECT_EQ(ok["kind"].string(), "verified");
  ASSERT_EQ(heads().size(), 1u);
  EXPECT_TRUE(heads()[0].starts_with("GET /v1/models HTTP/1.1"));
  EXPECT_EQ(Server::header(heads()[0], "Authorization"), "Bearer " + std::string(kKey));

  // The same form pointed at another address does not take the stored key along.
  auto refused = reply("test_ai_provider_connection", input(R"(,"id":")" + id + R"(")", "/other/v1"));
  EXPECT_FALSE(refused["is_success"].bool_value());
  EXPECT_EQ(refused["status_code"].u64_value(), 401u);
  EXPECT_EQ(refused["message"].string(), "Authentication failed: API key is required but missing or empty");
  EXPECT_EQ(refused["kind"].string(), "key_missing");
  EXPECT_EQ(heads().size(), 1u);

  status_ = 403;
  auto denied = reply("test_ai_provider_connection", input(R"(,"api_key":"sk-typed-key-999")"));
  EXPECT_EQ(denied["message"].string(), "Authentication failed: Invalid API key or unauthorized (HTTP 403)");
  EXPECT_EQ(denied["kind"].string(), "unauthorized");
  EXPECT_EQ(denied.find("detail"), nullptr) << "no detail is sent when the message has none";
  status_ = 503;
  auto failed = reply("test_ai_provider_connection", input(R"(,"api_key":"sk-typed-key-999")"));
  EXPECT_EQ(failed["message"].string(), "Provider returned HTTP status 503");
  EXPECT_EQ(failed["kind"].string(), "http_status");
  status_ = 204;
  auto empty = reply("test_ai_provider_connection", input(R"(,"api_key":"sk-typed-key-999")"));
  EXPECT_TRUE(empty["is_success"].bool_value());
  EXPECT_EQ(empty["status_code"].u64_value(), 204u);
}

TEST_F(AiCommands, AgentProviderLookupFailsAsNotReady) {
  auto none = commands::resolve_agent_provider(state_->services().db, std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_json(),
            R"({"code":"AiFailure","details":{"kind":"authentication","message":"AI provider is not ready: Not found: No enabled AI )"
            R"(provider is configured as default. Please configure an AI provider in AI & MCP settings.","usage_limit":null}})");
  reply("save_ai_provider", input(R"(,"api_key":")" + std::string(kKey) + R"(")"));
  auto found = commands::resolve_agent_provider(state_->services().db, std::nullopt);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->api_key, kKey);
}

TEST_F(AiCommands, CloudCommandsAnswerAiFailureWhenSignedOut) {
  for (const char* command : {"get_brindlecrest_cloud_models", "get_brindlecrest_cloud_usage"}) {
    auto a = call(command);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.json,
              R"({"code":"AiFailure","details":{"kind":"brindlecrest_cloud","message":"brindlecrest_cloud:unauthorized","usage_limit":null}})")
        << command;
  }
  auto test = reply("test_ai_provider_connection",
                    R"({"input":{"name":"Cloud","provider_type":"brindlecrest_cloud","api_endpoint":"","default_model":"m","is_enabled":true,"is_default":false}})");
  EXPECT_FALSE(test["is_success"].bool_value());
  EXPECT_TRUE(test["status_code"].is_null());
  EXPECT_EQ(test["message"].string(), "brindlecrest_cloud:unauthorized");
  EXPECT_EQ(test["kind"].string(), "other");
}

}  // namespace
}  // namespace brindlecrest::desktop
