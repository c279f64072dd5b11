#include <gtest/gtest.h>

#include "proto/record_tables_macro.hpp"

namespace brindlecrest::proto {
namespace {

namespace json = core::json;
using P = MacroStepPayload;

TEST(MacroTables, ActionsAndSequencesDefaultEveryField) {
  auto s = json::from_text<MacroSequence>(R"({"actions":[{}], "unknownKey": [1]})");
  ASSERT_TRUE(s.has_value()) << s.error().display();
  ASSERT_EQ(s->actions.size(), 1u);
  EXPECT_EQ(s->actions[0], MacroAction{});
  const std::string text = json::write_text(*s);
  EXPECT_NE(text.find("\"target_element\":null"), std::string::npos) << text;
  auto back = json::from_text<MacroSequence>(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, *s);

  MacroAction a;
  a.target_element = TriSelector{"", "", SemanticAnchor{"A", "", "", "", std::nullopt, ""}};
  auto round = json::from_text<MacroAction>(json::write_text(a));
  ASSERT_TRUE(round.has_value());
  EXPECT_EQ(*round, a);  // an anchor present with empty texts stays present
  EXPECT_NE(json::write_text(a).find("\"relative_pos\":null"), std::string::npos);
}

TEST(MacroTables, StepsReadWithTheirDefaultsAndInputsTryBothForms) {
  auto step = json::from_text<MacroStep>(
      R"({"id":"s","order":1,"payload":{"payload":{"selector":{"primary_selector":"#a","fallback_xpath":""}},"type":"wait_element"}})");
  ASSERT_TRUE(step.has_value()) << step.error().display();
  EXPECT_EQ(step->timeout_ms, 5000u);
  EXPECT_TRUE((step->payload == P{P::WaitElement{TriSelector{"#a", "", std::nullopt}, 5000}}));

  auto typed =
      json::from_text<MacroStep>(R"({"id":"s","order":1,"payload":{"type":"type_text","payload":{"text":"x"}}})");
  ASSERT_TRUE(typed.has_value()) << typed.error().display();
  EXPECT_TRUE((typed->payload == P{P::TypeText{std::nullopt, "x", false, std::nullopt, 50}}));
  EXPECT_EQ(json::write_text(typed->payload),
            R"({"type":"type_text","payload":{"text":"x","is_masked":false,"typing_delay_ms":50}})");

  auto as_step = json::from_value<MacroStepInput>(json::write_value(*step));
  ASSERT_TRUE(as_step.has_value()) << as_step.error().display();
  EXPECT_EQ(std::move(*as_step).into_step(), *step);

  MacroAction legacy;
  legacy.id = "a";
  legacy.action_type = 5;
  auto as_action = json::from_value<MacroStepInput>(json::write_value(legacy));
  ASSERT_TRUE(as_action.has_value()) << as_action.error().display();
  EXPECT_EQ(std::move(*as_action).into_step(), MacroStep::from_action(legacy));
}

TEST(MacroTables, PlanAndReportWriteEveryKey) {
  MacroSequence seq;
  seq.id = "q";
  MacroAction ok;
  ok.id = "a";
  ok.order = 1;
  ok.navigate_url = "ftp://x";
  seq.actions = {ok};
  auto [plan, report] = MacroExecutionPlan::from_sequence(seq);
  EXPECT_EQ(json::write_text(report),
            R"({"is_valid":true,"total_steps":1,"error_count":0,"warning_count":1,"issues":[{"step_id":"a",)"
            R"("step_order":1,"phase":"semantic","level":"warning","code":"UNUSUAL_URL_SCHEME","message":)"
            R"("URL 'ftp://x' does not start with standard http:// or https:// scheme"}]})");
  const std::string text = json::write_text(plan);
  EXPECT_EQ(text.rfind(R"({"sequence_id":"q","sequence_name":"","profile_id":"","total_sequence_steps":1,)"
                       R"("runnable_steps":[{"step_id":"a","original_order":1,"execution_index":0,"action":)",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find(R"("skipped_step_ids":[],"invalid_step_ids":[]})"), std::string::npos);
}

TEST(TargetTables, MinimalTargetAndStatusForms) {
  auto t = json::from_text<TargetDefinition>(R"({"primary_selector":"#a"})");
  ASSERT_TRUE(t.has_value()) << t.error().display();
  EXPECT_EQ(json::write_text(*t), R"({"primary_selector":"#a","candidates":[],"tag_name":"","confidence":0.0})");

  TargetDefinition built = TargetDefinition::from_tri_selector(TriSelector{"//a", "", std::nullopt});
  auto back = json::from_text<TargetDefinition>(json::write_text(built));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, built);
  auto x_path = json::from_text<SelectorCandidate>(R"({"selector":"//a","selector_type":"x_path","confidence":1})");
  ASSERT_TRUE(x_path.has_value());
  EXPECT_EQ(x_path->selector_type, SelectorType::XPath);

  TargetValidationResult r;
  r.status = {TargetValidationStatus::FoundMultiple{3}};
  EXPECT_EQ(json::write_text(r.status), R"({"type":"FoundMultiple","details":{"match_count":3}})");
  TargetRepairOutcome o;
  EXPECT_NE(json::write_text(o).find("\"new_primary_selector\":null"), std::string::npos);
}

TEST(SynchronizerTables, WriteTheTelemetryText) {
  SynchronizerTelemetrySnapshot s{
      "s", "m", "9",
      1.5, 1,   {SlaveTelemetrySnapshot{"p", SlaveActorState::Degraded, "3", 0, 1, 2, 3, 4, 5, 12.0, 0.25, 1e300}}};
  EXPECT_EQ(s.serialize(),
            R"({"session_id":"s","master_profile_id":"m","master_sequence":"9","events_captured_per_sec":1.5,)"
            R"("active_slaves_count":1,"slaves":[{"profile_id":"p","state":"Degraded","last_applied_sequence":"3",)"
            R"("sequence_gap_count":0,"queue_depth":1,"events_coalesced_count":2,"events_dropped_count":3,)"
            R"("events_replayed_count":4,"events_resynced_count":5,"cdp_latency_p50_ms":12.0,)"
            R"("cdp_latency_p95_ms":0.25,"cdp_latency_p99_ms":1e+300}]})");
}

}  // namespace
}  // namespace brindlecrest::proto
