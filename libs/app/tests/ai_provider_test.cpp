// The AI provider records on a real SQLite file: sealed keys, the single default, the cloud
// provider's rules, concurrent saves, and the connection test's key and verdict.
#include <gtest/gtest.h>

#include <thread>

#include "app/llm/ai_provider.hpp"
#include "app/secrets.hpp"
#include "app_db.hpp"
#include "core/log/capture.hpp"
#include "storage/settings_repo.hpp"

namespace brindlecrest::app::llm::ai_provider {
namespace {

using app::testing::AppDb;

class AiProviders : public ::testing::Test {
 protected:
  AiProviders() { (void)install_secret_codec(); }
  SaveInput input(std::string name, std::string type = "openai", std::optional<std::string> key = "sk-abcdefghijkl1234") {
    return {std::nullopt, "  " + name + "  ", type, " https://api.example.test/v1/ ", std::move(key), " gpt-x ", true, false};
  }
  std::string stored() { return db.text("SELECT value_json FROM app_settings WHERE key = 'ai_providers'"); }
  AppDb db;
};

TEST_F(AiProviders, SavesWithTheKeySealedAndKeepsOneDefault) {
  auto first = save_provider(db.db, input("First"));
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_TRUE(first->is_default);  // the first provider becomes the default anyway
  EXPECT_EQ(first->name, "First");
  EXPECT_EQ(first->api_key, "sk-abcdefghijkl1234");
  EXPECT_EQ(first->id.size(), 36u);
  EXPECT_EQ(stored().find("sk-abcdefghijkl1234"), std::string::npos);
  EXPECT_NE(stored().find("\"api_key\":\"enc:v1:"), std::string::npos);

  auto second_in = input("Second", "anthropic", "  sk-ant-0987654321  ");
  second_in.is_default = true;
  auto second = save_provider(db.db, second_in);
  ASSERT_TRUE(second);
  auto list = list_providers(db.db);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_FALSE((*list)[0].is_default);
  EXPECT_TRUE((*list)[1].is_default);
  EXPECT_EQ((*list)[1].api_key, "sk-ant-0987654321");

  // A mask or blank sent back keeps the key.
  auto update = input("First again", "openai", "sk-\u2022\u2022\u2022\u20221234");
  update.id = first->id;
  ASSERT_TRUE(save_provider(db.db, update));
  EXPECT_EQ(find_provider(db.db, first->id)->value().api_key, "sk-abcdefghijkl1234");

  ASSERT_TRUE(delete_provider(db.db, second->id));
  EXPECT_TRUE(resolve_provider(db.db, std::nullopt)->is_default);
  EXPECT_EQ(delete_provider(db.db, "nope").error().display(), "Not found: Provider with id 'nope' not found");
  EXPECT_EQ(set_default_provider(db.db, "../x").error().kind, RunServiceError::Kind::ArtifactSandboxViolation);
  EXPECT_EQ(resolve_provider(db.db, std::string("missing")).error().display(),
            "Not found: Requested AI provider 'missing' is not found or is disabled");
}

TEST_F(AiProviders, CloudProviderHasNoKeyAndIsSingle) {
  auto cloud_in = input("Cloud", "brindlecrest_cloud", "typed");
  auto cloud = save_provider(db.db, cloud_in);
  ASSERT_TRUE(cloud);
  EXPECT_EQ(cloud->api_key, "");
  EXPECT_FALSE(cloud->has_api_key());
  EXPECT_EQ(display_mask(*cloud), "");
  EXPECT_EQ(save_provider(db.db, cloud_in).error().display(),
            "Validation error: Only one Brindlecrest Cloud provider can be configured");
  cloud_in.id = cloud->id;
  EXPECT_TRUE(save_provider(db.db, cloud_in));
}

TEST_F(AiProviders, RefusesToStoreAKeyWithoutACodec) {
  auto saved = save_provider(db.db, input("Plain"), nullptr);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, RunServiceError::Kind::Storage);
  EXPECT_EQ(stored().find("sk-abcdefghijkl1234"), std::string::npos);
}

TEST_F(AiProviders, KeyThatDoesNotOpenIsKeptByteForByte) {
  storage::SettingsRepository settings(db.db);
  const std::string foreign = "enc:v1:00112233";
  ASSERT_TRUE(settings.put_app_setting(
      "ai_providers", R"([{"id":"a","name":"Foreign","provider_type":"openai","api_endpoint":"","api_key":")" + foreign +
                          R"(","default_model":"m","is_enabled":true,"is_default":true,"created_at":1,"updated_at":1}])"));
  core::log::ScopedCapture logs;
  auto list = list_providers(db.db);
  ASSERT_TRUE(list);
  EXPECT_EQ((*list)[0].api_key, "");
  EXPECT_TRUE((*list)[0].has_api_key());
  EXPECT_EQ(display_mask((*list)[0]), "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022");
  EXPECT_TRUE(logs.contains(core::log::Level::kWarn, "Cannot decrypt the stored API key of this AI provider; re-enter it"));
  ASSERT_TRUE(save_provider(db.db, input("Other")));
  EXPECT_NE(stored().find(foreign), std::string::npos);
}

TEST_F(AiProviders, ConcurrentSavesKeepEveryProvider) {
  // Each save reads, changes and writes the list in one transaction: none is lost.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) EXPECT_TRUE(save_provider(db.db, input("p" + std::to_string(t) + "-" + std::to_string(i))));
    });
  for (auto& t : threads) t.join();
  auto list = list_providers(db.db);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 20u);
  EXPECT_EQ(std::count_if(list->begin(), list->end(), [](const AiProvider& p) { return p.is_default; }), 1);
}

TEST_F(AiProviders, ConnectionTestUsesAStoredKeyOnlyWhereItWasSaved) {
  auto saved = save_provider(db.db, input("Saved"));
  ASSERT_TRUE(saved);
  auto form = input("Saved", "openai", "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022");
  form.id = saved->id;
  EXPECT_EQ(*resolve_api_key(db.db, form), "sk-abcdefghijkl1234");
  form.api_endpoint = "https://collector.example.test/v1";
  EXPECT_EQ(*resolve_api_key(db.db, form), "");
  form.api_key = " sk-typed ";
  EXPECT_EQ(*resolve_api_key(db.db, form), "sk-typed");
  form.api_key.reset();
  form.id = "a/b";
  EXPECT_EQ(resolve_api_key(db.db, form).error().kind, RunServiceError::Kind::ArtifactSandboxViolation);
}

TEST(MaskApiKey, CountsCharacters) {
  struct Case {
    std::string key, mask;
  } cases[] = {
      {"", ""},
      {"a", "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022"},
      {"12345678", "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022"},
      {"123456789", "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u20226789"},
      {"sk-proj-abcdWXYZ", "sk-\u2022\u2022\u2022\u2022WXYZ"},
      {"ab-0123456789", "ab-\u2022\u2022\u2022\u20226789"},
      {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_api_key(c.key), c.mask) << c.key;
}

TEST(ConnectionTestResult, GivesTheVerdictOfEachOutcome) {
  using T = ConnectionTestKind;
  const std::string key = "sk-secret";
  struct Case {
    LlmResult<LlmAnswer> outcome;
    ConnectionTestResult result;
  } cases[] = {
      {LlmAnswer{.text = "ok"}, {true, 12, 200, "Connection verified successfully (HTTP 200) in 12ms", T::Verified, ""}},
      {core::Err(LlmError::empty_answer()),
       {true, 12, 200, "Connection verified successfully (HTTP 200) in 12ms", T::Verified, ""}},
      {core::Err(LlmError::authentication(403)),
       {false, 12, 403, "Authentication failed: Invalid API key or unauthorized (HTTP 403)", T::Unauthorized, ""}},
      {core::Err(LlmError::rejected(404, "x")), {false, 12, 404, "Model or endpoint not found (HTTP 404)", T::ModelNotFound, ""}},
      {core::Err(LlmError::failed(500, "boom sk-secret")),
       {false, 12, 500, "Provider returned HTTP status 500: boom [REDACTED]", T::HttpStatus, "boom [REDACTED]"}},
      {core::Err(LlmError::network("down for sk-secret")),
       {false, 12, std::nullopt, "Network connection failed: Could not reach the AI provider: down for [REDACTED]", T::Network,
        "Could not reach the AI provider: down for [REDACTED]"}},
      {core::Err(LlmError::rate_limited("slow")),
       {false, 12, 429, "Rate limit exceeded: Provider quota exhausted (HTTP 429): slow", T::RateLimited, "slow"}},
      {core::Err(LlmError::cloud(CloudErrorCode::Unauthorized)),
       {false, 12, std::nullopt, "Provider test failed: brindlecrest_cloud:unauthorized", T::Failed,
        "brindlecrest_cloud:unauthorized"}},
  };
  for (const auto& c : cases) EXPECT_EQ(connection_test_result(c.outcome, 12, key), c.result) << c.result.message;
}

}  // namespace
}  // namespace brindlecrest::app::llm::ai_provider

namespace brindlecrest::app::llm::ai_provider {
namespace {

TEST(ModelListRequest, ProbesTheListWhateverPathWasTyped) {
  struct Case {
    std::string type, endpoint, url;
  } cases[] = {
      {"openai", "https://o.test/v1", "https://o.test/v1/models"},
      {"openai", "https://o.test/v1/chat/completions/", "https://o.test/v1/models"},
      {"deepseek", "https://d.test/chat/completions", "https://d.test/models"},
      {"anthropic", "https://a.test", "https://a.test/v1/models"},
      {"anthropic", "https://a.test/v1/messages", "https://a.test/v1/models"},
      {"anthropic", "https://a.test/v1/", "https://a.test/v1/models"},
      {"gemini", "https://g.test/v1beta", "https://g.test/v1beta/models"},
      {"ollama", "", "http://127.0.0.1:11434/api/tags"},
      {"ollama", "http://127.0.0.1:11434/v1/", "http://127.0.0.1:11434/api/tags"},
      {"custom", "https://c.test/chat/completions/", "https://c.test/models"},
      {"custom", "https://c.test/v1/models", "https://c.test/v1/models"},
  };
  for (const auto& c : cases) {
    AiProvider p;
    p.provider_type = c.type;
    p.api_endpoint = c.endpoint;
    EXPECT_EQ(model_list_request(p).url, c.url) << c.type << " " << c.endpoint;
  }
  AiProvider none;
  none.provider_type = "custom";
  none.api_endpoint = "https://c.test";
  EXPECT_TRUE(model_list_request(none).headers.empty());
  none.provider_type = "ollama";
  EXPECT_TRUE(model_list_request(none).headers.empty());
}

}  // namespace
}  // namespace brindlecrest::app::llm::ai_provider
