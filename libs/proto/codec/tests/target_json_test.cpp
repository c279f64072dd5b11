#include "proto/codec/target_json.hpp"

#include "proto/codec/target_debug.hpp"

#include "core/json/value.hpp"
#include "json_cases.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace brindlecrest::proto::codec {
namespace {

namespace json = core::json;

using testing::Case;
using testing::expect_outcome;
using testing::parse;

constexpr std::string_view kAccepted =
    "`test_id`, `stable_id`, `aria_label`, `aria_role`, `semantic_text`, `name`, `css`, `x_path`, `xpath`, "
    "`relative`, `coordinate`";

TEST(TargetJson, TargetDefinitionReading) {
  const Case cases[] = {
      {R"({"primary_selector":"#a"})", ""},
      {R"({"primary_selector":"#a","fallback_xpath":null,"name":null,"unknown":{"deep":[null]}})", ""},
      {R"(["#a"])", ""},
      {R"(["#a",null,null])", ""},
      {R"(["#a",null,null,[],null,"",null,null,null,null,null,0.5])", ""},
      {R"([])", "invalid length 0, expected struct TargetDefinition with 12 elements"},
      {R"(["#a",null,null,[],null,"",null,null,null,null,null,0.5,1])",
       "invalid length 13, expected fewer elements in array"},
      {R"("#a")", "invalid type: string \"#a\", expected struct TargetDefinition"},
      {R"({})", "missing field `primary_selector`"},
      {R"({"primary_selector":null})", "invalid type: null, expected a string"},
      {R"({"primary_selector":"#a","tag_name":null})", "invalid type: null, expected a string"},
      {R"({"primary_selector":"#a","candidates":null})", "invalid type: null, expected a sequence"},
      {R"({"primary_selector":"#a","confidence":null})", "invalid type: null, expected f32"},
      // Keys are met in byte order, so of two faults the earlier key is reported.
      {R"({"tag_name":1,"confidence":"x","primary_selector":"#a"})", "invalid type: string \"x\", expected f32"},
      {R"({"primary_selector":"#a","confidence":1e39})", "invalid value: floating point `inf`, expected f32"},
      {R"({"primary_selector":"#a","semantic_anchor":["A","","","",[2e38,1e300],""]})",
       "invalid value: floating point `inf`, expected f32"},
      // Candidates.
      {R"({"primary_selector":"#a","candidates":[{"selector":"//a","selector_type":"x_path","confidence":1}]})", ""},
      {R"({"primary_selector":"#a","candidates":[["#b","css",0.5]]})", ""},
      {R"({"primary_selector":"#a","candidates":[["#b","css"]]})",
       "invalid length 2, expected struct SelectorCandidate with 3 elements"},
      {R"({"primary_selector":"#a","candidates":[["#b","css",0.5,1]]})",
       "invalid length 4, expected fewer elements in array"},
      {R"({"primary_selector":"#a","candidates":[{}]})", "missing field `selector`"},
      {R"({"primary_selector":"#a","candidates":[{"selector":"x","confidence":1}]})", "missing field `selector_type`"},
      {R"({"primary_selector":"#a","candidates":[{"selector":"x","selector_type":"css"}]})",
       "missing field `confidence`"},
      {R"({"primary_selector":"#a","candidates":["x"]})",
       "invalid type: string \"x\", expected struct SelectorCandidate"},
      {R"({"primary_selector":"#a","candidates":[{"selector":"x","selector_type":"css","confidence":-4e38,"z":1}]})",
       "invalid value: floating point `-inf`, expected f32"},
  };
  for (const auto& c : cases) expect_outcome(target_definition_from_value(parse(c.input)), c);
}

TEST(TargetJson, SelectorTypeForms) {
  const std::string unknown = "unknown variant `%`, expected one of " + std::string(kAccepted);
  auto unknown_of = [&](std::string_view name) {
    std::string s = unknown;
    s.replace(s.find('%'), 1, name);
    return s;
  };
  struct TypeCase {
    std::string_view type_json;
    std::optional<SelectorType> type;
    std::string error;
  };
  const TypeCase cases[] = {
      {R"("x_path")", SelectorType::XPath, ""},
      {R"("xpath")", SelectorType::XPath, ""},
      {R"("stable_id")", SelectorType::StableId, ""},
      {R"({"css":null})", SelectorType::Css, ""},
      {R"("XPath")", std::nullopt, unknown_of("XPath")},
      {R"("XPATH")", std::nullopt, unknown_of("XPATH")},
      {R"("CSS")", std::nullopt, unknown_of("CSS")},
      {R"({"css":1})", std::nullopt, "invalid type: integer `1`, expected unit"},
      {R"({})", std::nullopt, "invalid value: map, expected map with a single key"},
      {R"({"css":null,"name":null})", std::nullopt, "invalid value: map, expected map with a single key"},
      {R"(3)", std::nullopt, "invalid type: integer `3`, expected string or map"},
  };
  for (const auto& c : cases) {
    std::string input = R"({"selector":"s","confidence":0.5,"selector_type":)" + std::string(c.type_json) + "}";
    auto read = selector_candidate_from_value(parse(input));
    if (c.type) {
      ASSERT_TRUE(read.has_value()) << input << ": " << read.error().message;
      EXPECT_EQ(read->selector_type, *c.type) << input;
    } else {
      ASSERT_FALSE(read.has_value()) << input;
      EXPECT_EQ(read.error().message, c.error) << input;
    }
  }
  EXPECT_EQ(selector_candidate_to_json(SelectorCandidate{"//a", SelectorType::XPath, 1.0f}),
            R"({"selector":"//a","selector_type":"xpath","confidence":1.0})");
}

TargetDefinition full_target() {
  TargetDefinition t;
  t.primary_selector = "#login-btn";
  t.fallback_xpath = "//button";
  t.semantic_anchor = SemanticAnchor{"BUTTON", "Go", "", "button", std::nullopt, ""};
  t.candidates = {{"#login-btn", SelectorType::StableId, 0.85f}, {"//button", SelectorType::XPath, 0.65f}};
  t.semantic_role = "button";
  t.tag_name = "BUTTON";
  t.text_hint = "Go";
  t.aria_label = "Log in";
  t.name = "login";
  t.id = "login-btn";
  t.frame_context = "main";
  t.confidence = 0.8f;
  return t;
}

TEST(TargetJson, TargetDefinitionWriters) {
  auto minimal = target_definition_from_value(parse(R"({"primary_selector":"#a"})"));
  ASSERT_TRUE(minimal.has_value());
  EXPECT_EQ(target_definition_to_json(*minimal),
            R"({"primary_selector":"#a","candidates":[],"tag_name":"","confidence":0.0})");

  EXPECT_EQ(target_definition_to_json(full_target()),
            R"({"primary_selector":"#login-btn","fallback_xpath":"//button",)"
            R"("semantic_anchor":{"tag_name":"BUTTON","text_content":"Go","aria_label":"","aria_role":"button",)"
            R"("relative_pos":null,"nearby_label":""},)"
            R"("candidates":[{"selector":"#login-btn","selector_type":"stable_id","confidence":0.85},)"
            R"({"selector":"//button","selector_type":"xpath","confidence":0.65}],)"
            R"("semantic_role":"button","tag_name":"BUTTON","text_hint":"Go","aria_label":"Log in","name":"login",)"
            R"("id":"login-btn","frame_context":"main","confidence":0.8})");
  // The value form widens the 32-bit confidences and sorts the keys.
  EXPECT_EQ(
      json::write_compact(target_definition_to_value(full_target())),
      R"({"aria_label":"Log in",)"
      R"("candidates":[{"confidence":0.8500000238418579,"selector":"#login-btn","selector_type":"stable_id"},)"
      R"({"confidence":0.6499999761581421,"selector":"//button","selector_type":"xpath"}],)"
      R"("confidence":0.800000011920929,"fallback_xpath":"//button","frame_context":"main","id":"login-btn",)"
      R"("name":"login","primary_selector":"#login-btn",)"
      R"("semantic_anchor":{"aria_label":"","aria_role":"button","nearby_label":"","relative_pos":null,)"
      R"("tag_name":"BUTTON","text_content":"Go"},"semantic_role":"button","tag_name":"BUTTON","text_hint":"Go"})");

  for (const auto& t : {full_target(), *minimal}) {
    auto back = target_definition_from_value(target_definition_to_value(t));
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, t);
    auto from_text = json::parse(target_definition_to_json(t));
    ASSERT_TRUE(from_text.has_value());
    auto back2 = target_definition_from_value(*from_text);
    ASSERT_TRUE(back2.has_value()) << back2.error().message;
    EXPECT_EQ(*back2, t);
  }

  // A confidence that is not finite is written as null; the reader refuses it.
  TargetDefinition bad = *minimal;
  bad.confidence = std::numeric_limits<float>::infinity();
  EXPECT_EQ(target_definition_to_json(bad),
            R"({"primary_selector":"#a","candidates":[],"tag_name":"","confidence":null})");
  EXPECT_FALSE(target_definition_from_value(target_definition_to_value(bad)).has_value());
}

TEST(TargetJson, ReportsInTextAndValueForms) {
  using S = TargetValidationStatus;
  struct StatusCase {
    S status;
    std::string_view text;
    std::string_view value;
  };
  const StatusCase statuses[] = {
      {S{S::NotFound{}}, R"({"type":"NotFound"})", R"({"type":"NotFound"})"},
      {S{S::FoundUnique{std::nullopt, true}}, R"({"type":"FoundUnique","details":{"is_interactive":true}})",
       R"({"details":{"is_interactive":true},"type":"FoundUnique"})"},
      {S{S::FoundUnique{BoundingBox{1, 2, 3.5, 4}, false}},
       R"({"type":"FoundUnique","details":{"bounding_box":{"x":1.0,"y":2.0,"width":3.5,"height":4.0},"is_interactive":false}})",
       R"({"details":{"bounding_box":{"height":4.0,"width":3.5,"x":1.0,"y":2.0},"is_interactive":false},"type":"FoundUnique"})"},
      {S{S::FoundMultiple{3}}, R"({"type":"FoundMultiple","details":{"match_count":3}})",
       R"({"details":{"match_count":3},"type":"FoundMultiple"})"},
      {S{S::FoundNotInteractable{"hidden"}}, R"({"type":"FoundNotInteractable","details":{"reason":"hidden"}})",
       R"({"details":{"reason":"hidden"},"type":"FoundNotInteractable"})"},
      {S{S::ContextMismatch{"a", "b"}}, R"({"type":"ContextMismatch","details":{"expected":"a","actual":"b"}})",
       R"({"details":{"actual":"b","expected":"a"},"type":"ContextMismatch"})"},
  };
  for (const auto& c : statuses) {
    TargetValidationResult r;
    r.status = c.status;
    EXPECT_EQ(target_validation_result_to_json(r),
              R"({"status":)" + std::string(c.text) +
                  R"(,"match_count":0,"is_visible":false,"is_enabled":false,"diagnostics":[]})");
    EXPECT_EQ(json::write_compact(target_validation_status_to_value(c.status)), c.value);
  }

  TargetValidationResult found;
  found.status = S{S::FoundUnique{BoundingBox{0, 0, 10, 10}, true}};
  found.matched_candidate = SelectorCandidate{"#a", SelectorType::Css, 0.85f};
  found.match_count = 1;
  found.is_visible = true;
  found.is_enabled = true;
  found.bounding_box = BoundingBox{0, 0, 10, 10};
  found.diagnostics = {"ok"};
  EXPECT_EQ(
      json::write_compact(target_validation_result_to_value(found)),
      R"({"bounding_box":{"height":10.0,"width":10.0,"x":0.0,"y":0.0},"diagnostics":["ok"],"is_enabled":true,)"
      R"("is_visible":true,"match_count":1,)"
      R"("matched_candidate":{"confidence":0.8500000238418579,"selector":"#a","selector_type":"css"},)"
      R"("status":{"details":{"bounding_box":{"height":10.0,"width":10.0,"x":0.0,"y":0.0},"is_interactive":true},)"
      R"("type":"FoundUnique"}})");

  TargetRepairOutcome none;
  none.original_selector = "#gone";
  none.reasoning = "no match";
  EXPECT_EQ(target_repair_outcome_to_json(none),
            R"({"repaired":false,"confidence":0.0,"original_selector":"#gone","new_primary_selector":null,)"
            R"("reasoning":"no match","diagnostics":[]})");
  TargetRepairOutcome fixed = none;
  fixed.repaired = true;
  fixed.repaired_target = TargetDefinition{};
  fixed.repaired_target->primary_selector = "#new";
  fixed.new_primary_selector = "#new";
  fixed.confidence = 0.85f;
  EXPECT_EQ(target_repair_outcome_to_json(fixed),
            R"({"repaired":true,"repaired_target":{"primary_selector":"#new","candidates":[],"tag_name":"",)"
            R"("confidence":0.0},"confidence":0.85,"original_selector":"#gone","new_primary_selector":"#new",)"
            R"("reasoning":"no match","diagnostics":[]})");

  MacroHealthReport health;
  health.score = 70;
  health.total_actions = 2;
  health.fixed_sleeps_count = 1;
  health.diagnostics = {
      {0, "a1", DiagnosticSeverity::Warning, DiagnosticCategory::FixedSleep, "Fixed sleep", "Wait for an element"},
      {1, "a2", DiagnosticSeverity::Error, DiagnosticCategory::MissingTarget, "No target", std::nullopt}};
  EXPECT_EQ(
      macro_health_report_to_json(health),
      R"({"score":70,"total_actions":2,"fragile_selectors_count":0,"fixed_sleeps_count":1,)"
      R"("semantic_waits_count":0,"diagnostics":[{"action_index":0,"action_id":"a1","severity":"warning",)"
      R"("category":"fixed_sleep","message":"Fixed sleep","suggestion":"Wait for an element"},)"
      R"({"action_index":1,"action_id":"a2","severity":"error","category":"missing_target","message":"No target"}]})");
  EXPECT_EQ(json::write_compact(macro_health_report_to_value(health)),
            R"({"diagnostics":[{"action_id":"a1","action_index":0,"category":"fixed_sleep","message":"Fixed sleep",)"
            R"("severity":"warning","suggestion":"Wait for an element"},{"action_id":"a2","action_index":1,)"
            R"("category":"missing_target","message":"No target","severity":"error"}],"fixed_sleeps_count":1,)"
            R"("fragile_selectors_count":0,"score":70,"semantic_waits_count":0,"total_actions":2})");

  std::string member = "{";
  append_diagnostic_severity_member(member, "severity", DiagnosticSeverity::Info, true);
  append_diagnostic_severity_member(member, "worst", DiagnosticSeverity::Warning, false);
  member += '}';
  EXPECT_EQ(member, R"({"severity":"info","worst":"warning"})");
  EXPECT_EQ(json::write_compact(diagnostic_severity_to_value(DiagnosticSeverity::Warning)), R"("warning")");
}

TEST(TargetJson, DeveloperRendering) {
  TargetDefinition t;
  t.primary_selector = "#a\"b";
  t.candidates = {{"//a", SelectorType::XPath, 1.0f}};
  t.name = "n";
  t.confidence = 0.85f;
  EXPECT_EQ(debug_string(t),
            "TargetDefinition { primary_selector: \"#a\\\"b\", fallback_xpath: None, semantic_anchor: None, "
            "candidates: [SelectorCandidate { selector: \"//a\", selector_type: XPath, confidence: 1.0 }], "
            "semantic_role: None, tag_name: \"\", text_hint: None, aria_label: None, name: Some(\"n\"), id: None, "
            "frame_context: None, confidence: 0.85 }");
  t = full_target();
  EXPECT_NE(debug_string(t).find("semantic_anchor: Some(SemanticAnchor { tag_name: \"BUTTON\""), std::string::npos);
}

}  // namespace
}  // namespace brindlecrest::proto::codec
