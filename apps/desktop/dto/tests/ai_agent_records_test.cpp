#include "desktop/dto/agent_records.hpp"
#include "desktop/dto/ai_records.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "read_support.hpp"

namespace brindlecrest::desktop::dto {
namespace {

using namespace testing;
namespace json = core::json;

TEST(SaveAiProviderInput, RequiresEveryFieldButIdAndKeyAndEightInTheArrayForm) {
  auto r = read_ok<SaveAiProviderInput>(
      R"({"name":"n","provider_type":"openai","api_endpoint":"e","default_model":"m","is_enabled":true,"is_default":false})");
  EXPECT_EQ(r.id, std::nullopt);
  EXPECT_EQ(r.api_key, std::nullopt);
  ReadCase cases[] = {
      {R"({})", "missing field `name`"},
      {R"({"name":"n","name":"m"})", "duplicate field `name`"},
      {R"({"name":"n","provider_type":"o","api_endpoint":"e","default_model":"m","is_enabled":"true","is_default":false})",
       "invalid type: string \"true\", expected a boolean"},
      {R"({"id":3})", "invalid type: integer `3`, expected a string"},
      {R"([null,"n","o","e",null,"m",true,false])", ""},
      {R"([null,"n","o","e",null,"m",true])", "invalid length 7, expected struct SaveAiProviderInput with 8 elements"},
      {R"([null,"n","o","e",null,"m",true,false,1])", "invalid length 9, expected fewer elements in array"},
      {"true", "invalid type: boolean `true`, expected struct SaveAiProviderInput"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<SaveAiProviderInput>(c.text), c.error) << c.text;
}

TEST(SaveAiProviderInput, OnlyATypedKeyReplacesTheStoredOne) {
  SaveAiProviderInput in;
  for (std::optional<std::string> kept :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>(" \t\n"),
        std::optional<std::string>("sk-\u2022\u2022\u2022\u2022abcd"), std::optional<std::string>("new\u2022key")}) {
    in.api_key = kept;
    EXPECT_EQ(in.usable_key(), std::nullopt) << kept.value_or("<none>");
  }
  in.api_key = "  sk-live-123 \n";
  EXPECT_EQ(in.usable_key(), "sk-live-123");
}

TEST(AiProviderDto, MasksTheKeyAndNeverCarriesIt) {
  struct Case {
    const char* key;
    const char* mask;
  } masks[] = {
      {"", ""},
      {"a", "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022"},
      {"12345678", "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022"},
      {"abcdefghij", "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022ghij"},
      {"sk-abcdefghij", "sk-\u2022\u2022\u2022\u2022ghij"},
      // Characters, not bytes: eight two-byte letters are still a short key.
      {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022"},
      {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
       "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u00e9\u00e9\u00e9\u00e9"},
  };
  for (const auto& c : masks) EXPECT_EQ(mask_api_key(c.key), c.mask) << c.key;

  AiProviderDto base{"id1", "Main", "openai", "https://api", "", false, "gpt", true, true, 1700000000, 1700000001};
  auto with = AiProviderDto::with_key(base, "sk-secret-value-9876", false);
  std::string text = json::write_text(with);
  EXPECT_EQ(text, R"({"id":"id1","name":"Main","provider_type":"openai","api_endpoint":"https://api",)"
                  R"("masked_api_key":"sk-)"
                  "\u2022\u2022\u2022\u2022"
                  R"(9876","has_api_key":true,"default_model":"gpt",)"
                  R"("is_enabled":true,"is_default":true,"created_at":1700000000,"updated_at":1700000001})");
  EXPECT_EQ(text.find("secret"), std::string::npos);
  auto unopened = AiProviderDto::with_key(base, "", true);
  EXPECT_TRUE(unopened.has_api_key);
  EXPECT_EQ(unopened.masked_api_key, "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022");
  auto none = AiProviderDto::with_key(base, "", false);
  EXPECT_FALSE(none.has_api_key);
  EXPECT_EQ(none.masked_api_key, "");
  base.provider_type = "brindlecrest_cloud";
  EXPECT_FALSE(AiProviderDto::with_key(base, "", true).has_api_key);
}

TEST(AiRecords, RepliesWriteNullsAndBareIntegers) {
  EXPECT_EQ(json::write_text(AiProviderTestResultDto{false, 1200, std::nullopt, "no answer"}),
            R"({"is_success":false,"latency_ms":1200,"status_code":null,"message":"no answer","kind":"other"})");
  EXPECT_EQ(json::write_text(AiProviderTestResultDto{true, 5, 200, "Models: a", AiProviderTestKind::Verified, std::nullopt,
                                                     std::vector<std::string>{"a"}}),
            R"({"is_success":true,"latency_ms":5,"status_code":200,"message":"Models: a","kind":"verified","models":["a"]})");
  EXPECT_EQ(json::write_text(BrindlecrestCloudUsageDto{"2026-11-02", 1, 2, 3, 4}),
            R"({"usage_day":"2026-11-02","spent_micro_usd":1,"reserved_micro_usd":2,)"
            R"("daily_limit_micro_usd":3,"remaining_micro_usd":4})");
  EXPECT_EQ(json::write_text(AiUsageDto{{200, 1000000, 50, 200000}, {"2026-11-02", 1, 2, 3, 4, 5}, true}),
            R"({"limits":{"daily_request_limit":200,"daily_token_limit":1000000,"session_step_limit":50,)"
            R"("session_token_limit":200000},"today":{"day":"2026-11-02","requests":1,"prompt_tokens":2,)"
            R"("completion_tokens":3,"cached_prompt_tokens":4,"blocked_requests":5},"auto_diagnose":true})");
}

TEST(StartAgentSessionRequest, ModeAndLanguageAreRequiredAndThinkingDefaultsOn) {
  auto r = read_ok<StartAgentSessionRequest>(R"({"mode":"auto","language":"en"})");
  EXPECT_EQ(r, (StartAgentSessionRequest{std::nullopt, AutonomyMode::Auto, "en", std::nullopt, true}));
  EXPECT_EQ(read_ok<StartAgentSessionRequest>(R"(["p","ask_each_step","vi",null])"),
            (StartAgentSessionRequest{"p", AutonomyMode::AskEachStep, "vi", std::nullopt, true}));
  ReadCase cases[] = {
      {R"({"mode":{"auto":null},"language":"en"})", ""},
      {R"({"mode":"Auto","language":"en"})", "unknown variant `Auto`, expected `ask_each_step` or `auto`"},
      {R"({"mode":{"auto":1},"language":"en"})", "invalid type: integer `1`, expected unit"},
      {R"({"mode":{},"language":"en"})", "invalid value: map, expected map with a single key"},
      {R"({"mode":2,"language":"en"})", "invalid type: integer `2`, expected string or map"},
      {R"({"mode":"auto"})", "missing field `language`"},
      {R"({})", "missing field `mode`"},
      {R"({"mode":"auto","language":null})", "invalid type: null, expected a string"},
      {R"({"mode":"auto","language":"en","show_thinking":null})", "invalid type: null, expected a boolean"},
      {R"(["p","auto","vi"])", "invalid length 3, expected struct StartAgentSessionRequest with 5 elements"},
      {R"(["p","auto","vi",null,false,1])", "invalid length 6, expected fewer elements in array"},
      {R"("auto")", "invalid type: string \"auto\", expected struct StartAgentSessionRequest"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<StartAgentSessionRequest>(c.text), c.error) << c.text;
}

TEST(AgentRecords, RepliesWriteEveryKey) {
  AgentSessionDto session{"s1", std::nullopt, AutonomyMode::AskEachStep, AgentState::AwaitingApproval, false};
  AgentSessionSnapshotDto snapshot{
      session, {{"s1", 1, app::agent::ev::TurnEnded{"t1", app::agent::TurnOutcome::Stopped, 1500}}}};
  // The event's own object, its "type" first.
  EXPECT_EQ(json::write_text(snapshot),
            R"({"session":{"session_id":"s1","profile_id":null,"mode":"ask_each_step","state":"awaiting_approval",)"
            R"("show_thinking":false},"events":[{"session_id":"s1","seq":1,"event":{"type":"turn_ended",)"
            R"("turn_id":"t1","outcome":"stopped","duration_ms":1500}}]})");
  AgentDraftDto question{AgentDraftKind::Question, std::nullopt, "Which shop?", 2, false, std::nan("")};
  EXPECT_EQ(
      json::write_text(question),
      R"({"kind":"question","workflow":null,"question":"Which shop?","attempts":2,"grounded":false,"total_tokens":null})");
  AgentDraftDto draft{AgentDraftKind::Workflow, proto::WorkflowDefinition{}, std::nullopt, 1, true, 1500};
  const std::string text = json::write_text(draft);
  EXPECT_TRUE(text.starts_with(R"({"kind":"workflow","workflow":{"schema_version":2,)")) << text;
  EXPECT_TRUE(text.ends_with(R"(},"question":null,"attempts":1,"grounded":true,"total_tokens":1500.0})")) << text;
  WorkflowAnalysisDto analysis{
      "ok", {{FindingSeverity::Warning, FindingSource::Ai, "r", "n", "t", "d", "s"}}, true, std::nullopt, 3};
  EXPECT_EQ(json::write_text(analysis),
            R"({"summary":"ok","findings":[{"severity":"warning","source":"ai","rule":"r","node_id":"n","title":"t",)"
            R"("detail":"d","suggestion":"s"}],"ai_reviewed":true,"ai_error":null,"total_tokens":3.0})");
  RunDiagnosisDto outside{"r1", FailureCategory::BrowserGone, "c", "s", "", std::nullopt, std::nullopt, 80, false, "no key", "e"};
  EXPECT_EQ(json::write_text(outside),
            R"({"run_id":"r1","category":"browser_gone","cause":"c","suggestion":"s","node_id":"","node_label":null,)"
            R"("proposed_selector":null,"confidence":80,"ai_reviewed":false,"ai_error":"no key","error":"e"})");
  EXPECT_EQ(json::write_text(std::optional<RunDiagnosisDto>()), "null");
}

}  // namespace
}  // namespace brindlecrest::desktop::dto
