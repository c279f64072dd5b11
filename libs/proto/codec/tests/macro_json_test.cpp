#include "proto/codec/macro_json.hpp"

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

constexpr std::string_view kNoMatch = "data did not match any variant of untagged enum MacroStepInput";
constexpr std::string_view kSelector = R"({"primary_selector":"#b","fallback_xpath":"//b"})";

std::string all_defaults_action_json() {
  return R"({"id":"","action_type":0,"description":"","target_element":null,"navigate_url":"","text_value":"",)"
         R"("is_masked":false,"variable_name":"","typing_delay_ms":0,"key_name":"","scroll_delta_x":0,)"
         R"("scroll_delta_y":0,"sleep_min_ms":0,"sleep_max_ms":0,"timeout_ms":0,"is_optional":false,"order":0,)"
         R"("is_disabled":false})";
}

TEST(MacroJson, ActionReadingRules) {
  const Case cases[] = {
      {R"({})", ""},
      {R"([])", ""},
      {R"({"action_type":9,"foo":{"bar":[1,null]}})", ""},
      {R"({"action_type":12})", ""},
      {R"({"action_type":-1})", ""},
      {R"({"timeout_ms":4294967295})", ""},
      {R"({"target_element":null})", ""},
      {R"({"Timeout_Ms":-1,"timeoutMs":"x"})", ""},
      {R"(["a1",5])", ""},
      {R"(["a1",0,"",null,"","",false,"",0,"",0,0,0,0,0,false,0])", ""},
      {R"({"action_type":"Click"})", "invalid type: string \"Click\", expected i32"},
      {R"({"action_type":1.0})", "invalid type: floating point `1.0`, expected i32"},
      {R"({"action_type":2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"timeout_ms":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"timeout_ms":5000.0})", "invalid type: floating point `5000.0`, expected u32"},
      {R"({"timeout_ms":5e3})", "invalid type: floating point `5000.0`, expected u32"},
      {R"({"navigate_url":null})", "invalid type: null, expected a string"},
      {R"({"description":5})", "invalid type: integer `5`, expected a string"},
      {R"({"is_masked":0})", "invalid type: integer `0`, expected a boolean"},
      {R"({"target_element":"x"})", "invalid type: string \"x\", expected struct TriSelector"},
      {R"({"target_element":{"primary_selector":"#a"}})", "missing field `fallback_xpath`"},
      {R"({"target_element":["#a","//a",["A","","","",{"u":1e39,"v":0},""]]})",
       "invalid value: floating point `inf`, expected f32"},
      {R"(["a1",0,"",null,"","",false,"",0,"",0,0,0,0,0,false,0,false,1])",
       "invalid length 19, expected fewer elements in array"},
      {R"("a1")", "invalid type: string \"a1\", expected struct MacroAction"},
  };
  for (const auto& c : cases) expect_outcome(macro_action_from_value(parse(c.input)), c);
  auto empty = macro_action_from_value(parse("{}"));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, MacroAction{});
  EXPECT_EQ(macro_action_to_json(*empty), all_defaults_action_json());
  auto coded = macro_action_from_value(parse(R"({"action_type":-1})"));
  ASSERT_TRUE(coded.has_value());
  EXPECT_NE(macro_action_to_json(*coded).find(R"("action_type":-1,)"), std::string::npos);
  auto short_array = macro_action_from_value(parse(R"(["a1",5])"));
  ASSERT_TRUE(short_array.has_value());
  EXPECT_EQ(short_array->id, "a1");
  EXPECT_EQ(short_array->action_type, 5);
  EXPECT_EQ(short_array->timeout_ms, 0u);
}

TEST(MacroJson, SequenceReadingFromTextAndValue) {
  struct SeqCase {
    std::string_view input;
    std::string_view error;       // both inputs, unless the text differs
    std::string_view text_error;  // when text gives another message
  };
  const SeqCase cases[] = {
      {R"({})", "", ""},
      {R"([])", "", ""},
      {R"({"name":"x"})", "", ""},
      {R"({"actions":[{}, [], ["a",1]]})", "", ""},
      {R"([ "s", "n", "p", [{"id":"a"}], -5, 9223372036854775807 ])", "", ""},
      {R"({"actions":null})", "invalid type: null, expected a sequence", ""},
      {R"({"actions":[1]})", "invalid type: integer `1`, expected struct MacroAction", ""},
      {R"({"created_at":1.0})", "invalid type: floating point `1.0`, expected i64", ""},
      {R"({"created_at":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64", ""},
      {R"({"id":null})", "invalid type: null, expected a string", ""},
      {R"(true)", "invalid type: boolean `true`, expected struct MacroSequence", ""},
      {R"(["s","n","p",[],0,0,0])", "invalid length 7, expected fewer elements in array", "trailing characters"},
  };
  for (const auto& c : cases) {
    auto v = macro_sequence_from_value(parse(c.input));
    auto t = macro_sequence_from_json(c.input);
    if (c.error.empty()) {
      ASSERT_TRUE(v.has_value()) << c.input << ": " << v.error().message;
      ASSERT_TRUE(t.has_value()) << c.input << ": " << t.error().display();
      EXPECT_EQ(*v, *t);
    } else {
      ASSERT_FALSE(v.has_value()) << c.input;
      EXPECT_EQ(v.error().message, c.error) << c.input;
      ASSERT_FALSE(t.has_value()) << c.input;
      EXPECT_EQ(t.error().message, c.text_error.empty() ? c.error : c.text_error) << c.input;
      EXPECT_TRUE(t.error().has_position()) << c.input;
    }
  }

  auto dup = macro_sequence_from_json(R"({"actions":[{"target_element":null,"target_element":null}]})");
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error().display(), "duplicate field `target_element` at line 1 column 52");
  auto trailing = macro_sequence_from_json("{\"id\":\"a\"} {}");
  ASSERT_FALSE(trailing.has_value());
  EXPECT_EQ(trailing.error().message, "trailing characters");
  auto spaced = macro_sequence_from_json("\n  {\"id\":\"a\"}\n\t ");
  ASSERT_TRUE(spaced.has_value());
  EXPECT_EQ(spaced->id, "a");
}

MacroSequence sample_sequence() {
  MacroSequence s;
  s.id = "seq-1";
  s.name = "Đăng nhập \"main\"";
  s.profile_id = "p1";
  MacroAction type;
  type.id = "a1";
  type.action_type = 4;
  type.description = "Type password";
  type.target_element =
      TriSelector{"#pw", "//input[@type='password']",
                  SemanticAnchor{"INPUT", "", "Password", "textbox", NormalizedPoint{0.5f, 0.25f}, "Mật khẩu"}};
  type.text_value = "{{profile.password}}";
  type.is_masked = true;
  type.variable_name = "profile.password";
  type.typing_delay_ms = 80;
  type.timeout_ms = 4294967295u;
  type.order = 1;
  MacroAction scroll;
  scroll.id = "a2";
  scroll.action_type = 6;
  scroll.scroll_delta_x = -2147483647 - 1;
  scroll.scroll_delta_y = 120;
  scroll.target_element = TriSelector{"#list", "", std::nullopt};
  scroll.is_optional = true;
  scroll.is_disabled = true;
  scroll.order = 2;
  s.actions = {type, scroll, MacroAction{}};
  s.created_at = -1;
  s.updated_at = 1766000000;
  return s;
}

TEST(MacroJson, PrettyFileGolden) {
  MacroSequence s;
  s.id = "m1";
  s.name = "Login";
  s.profile_id = "p1";
  MacroAction a;
  a.id = "a1";
  a.action_type = 1;
  a.target_element = TriSelector{"#go", "//button", std::nullopt};
  a.order = 1;
  s.actions = {a};
  s.created_at = 1700000000;
  s.updated_at = 1700000001;
  EXPECT_EQ(macro_sequence_to_json_pretty(s), R"({
  "id": "m1",
  "name": "Login",
  "profile_id": "p1",
  "actions": [
    {
      "id": "a1",
      "action_type": 1,
      "description": "",
      "target_element": {
        "primary_selector": "#go",
        "fallback_xpath": "//button",
        "semantic_anchor": null
      },
      "navigate_url": "",
      "text_value": "",
      "is_masked": false,
      "variable_name": "",
      "typing_delay_ms": 0,
      "key_name": "",
      "scroll_delta_x": 0,
      "scroll_delta_y": 0,
      "sleep_min_ms": 0,
      "sleep_max_ms": 0,
      "timeout_ms": 0,
      "is_optional": false,
      "order": 1,
      "is_disabled": false
    }
  ],
  "created_at": 1700000000,
  "updated_at": 1700000001
})");
  EXPECT_EQ(macro_sequence_to_json_pretty(MacroSequence{}), R"({
  "id": "",
  "name": "",
  "profile_id": "",
  "actions": [],
  "created_at": 0,
  "updated_at": 0
})");
}

TEST(MacroJson, EveryWriterReadsBack) {
  const MacroSequence s = sample_sequence();
  for (const std::string& text : {macro_sequence_to_json(s), macro_sequence_to_json_pretty(s)}) {
    auto back = macro_sequence_from_json(text);
    ASSERT_TRUE(back.has_value()) << back.error().display();
    EXPECT_EQ(*back, s);
  }
  auto from_value = macro_sequence_from_value(macro_sequence_to_value(s));
  ASSERT_TRUE(from_value.has_value()) << from_value.error().message;
  EXPECT_EQ(*from_value, s);
  // Values sort their keys, so text printed from one lists them alphabetically.
  EXPECT_TRUE(json::write_compact(macro_sequence_to_value(MacroSequence{})) ==
              R"({"actions":[],"created_at":0,"id":"","name":"","profile_id":"","updated_at":0})");
  EXPECT_EQ(json::write_compact(macro_action_to_value(s.actions[0])).substr(0, 30),
            R"({"action_type":4,"description")");

  const MacroSequence list[] = {MacroSequence{}, s};
  EXPECT_EQ(macro_sequences_to_json(list),
            "[" + macro_sequence_to_json(list[0]) + "," + macro_sequence_to_json(s) + "]");
  EXPECT_EQ(macro_sequences_to_json({}), "[]");

  // A key that named no field is not written back.
  auto extra = macro_sequence_from_json(R"({"id":"x","legacy":{"a":1},"actions":[{"extra":true}]})");
  ASSERT_TRUE(extra.has_value());
  EXPECT_EQ(macro_sequence_to_json(*extra), R"({"id":"x","name":"","profile_id":"","actions":[)" +
                                                all_defaults_action_json() + R"(],"created_at":0,"updated_at":0})");

  std::string kinds;
  append_macro_action_type(kinds, MacroActionType::DoubleClick);
  append_macro_action_type(kinds, MacroActionType::ExtractText);
  EXPECT_EQ(kinds, R"("DoubleClick""ExtractText")");
}

TEST(MacroJson, StepInputChoosesTheForm) {
  const std::string click = std::string(R"({"id":"s1","order":1,"payload":{"type":"click","payload":{"selector":)") +
                            std::string(kSelector) + "}}}";
  auto step = macro_step_input_from_value(parse(click));
  ASSERT_TRUE(step.has_value()) << step.error().message;
  ASSERT_TRUE(std::holds_alternative<MacroStep>(step->value));
  const auto& s = std::get<MacroStep>(step->value);
  EXPECT_EQ(s.description, "");
  EXPECT_EQ(s.timeout_ms, 5000u);
  EXPECT_FALSE(s.is_optional);
  EXPECT_FALSE(s.is_disabled);
  EXPECT_EQ(s.payload.type(), MacroActionType::Click);

  auto navigate = macro_step_input_from_value(
      parse(R"({"id":"s1","order":1,"payload":{"type":"navigate","payload":{"url":"about:blank"}}})"));
  ASSERT_TRUE(navigate.has_value());
  EXPECT_EQ(macro_step_to_json(std::get<MacroStep>(navigate->value)),
            R"({"id":"s1","order":1,"description":"","payload":{"type":"navigate","payload":{"url":"about:blank"}},)"
            R"("timeout_ms":5000,"is_optional":false,"is_disabled":false})");

  struct InputCase {
    std::string_view input;
    int form;  // 0 step, 1 action, -1 error
    std::string_view error;
  };
  const InputCase cases[] = {
      {R"({})", 1, ""},
      {R"([])", 1, ""},
      {R"({"id":"s1","order":1})", 1, ""},
      {R"({"id":"s1","Order":1,"description":"x"})", 1, ""},
      {R"(["s1",1])", 1, ""},
      {R"(["s1",1,"Open",{"type":"navigate","payload":{"url":"about:blank"}}])", 0, ""},
      {R"(["s1",1,"Open",{"type":"navigate","payload":{"url":"about:blank"}},9000,true,false])", 0, ""},
      {R"(["s1",1,"Open"])", 1, ""},
      {R"({"id":"s1","order":1,"timeout_ms":0,"payload":{"type":"sleep","payload":{"duration_ms":5}}})", 0, ""},
      {R"("s1")", -1, kNoMatch},
      {"5", -1, kNoMatch},
      {"true", -1, kNoMatch},
      {"null", -1, kNoMatch},
      {R"({"id":"s1","order":-1})", -1, kNoMatch},
      {R"({"id":"s1","order":1.0})", -1, kNoMatch},
      {R"({"id":"s1","order":1,"description":null})", -1, kNoMatch},
      // Carrying "payload" marks a step: its own error is reported instead of running the
      // remains as a navigation to an empty address.
      {R"({"id":"s1","order":1,"payload":{"type":"Click","payload":{}}})", -1,
       "unknown variant `Click`, expected one of `navigate`, `click`, `double_click`, `hover`, `type_text`, "
       "`keypress`, `scroll`, `sleep`, `wait_element`, `extract_text`"},
      {R"({"order":1,"payload":{"type":"navigate","payload":{"url":"x"}}})", -1, "missing field `id`"},
      {R"({"id":"s1","payload":{"type":"navigate","payload":{"url":"x"}}})", -1, "missing field `order`"},
      {R"({"id":"s1","order":1,"payload":{"type":"navigate"}})", -1, "missing field `payload`"},
      {R"({"id":"s1","order":-1,"payload":{"type":"navigate","payload":{"url":"x"}}})", -1,
       "invalid value: integer `-1`, expected u32"},
      {R"({"id":"s1","order":1,"payload":null})", -1,
       "invalid type: null, expected adjacently tagged enum MacroStepPayload"},
  };
  for (const auto& c : cases) {
    auto read = macro_step_input_from_value(parse(c.input));
    if (c.form < 0) {
      ASSERT_FALSE(read.has_value()) << c.input;
      EXPECT_EQ(read.error().message, c.error) << c.input;
    } else {
      ASSERT_TRUE(read.has_value()) << c.input << ": " << read.error().message;
      EXPECT_EQ(static_cast<int>(read->value.index()), c.form) << c.input;
    }
  }

  auto legacy = macro_step_input_from_value(parse(R"({"id":"s1","order":1})"));
  ASSERT_TRUE(legacy.has_value());
  EXPECT_EQ(std::get<MacroAction>(legacy->value).id, "s1");
  EXPECT_EQ(std::get<MacroAction>(legacy->value).order, 1u);
  auto full = macro_step_input_from_value(
      parse(R"(["s1",1,"Open",{"type":"navigate","payload":{"url":"about:blank"}},9000,true,false])"));
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(std::get<MacroStep>(full->value).timeout_ms, 9000u);
  EXPECT_TRUE(std::get<MacroStep>(full->value).is_optional);
}

TEST(MacroJson, EveryPayloadVariantInBothDirections) {
  const std::string sel(kSelector);
  const std::string sel_out = R"({"primary_selector":"#b","fallback_xpath":"//b","semantic_anchor":null})";
  struct PayloadCase {
    std::string payload;  // the step's "payload" value
    std::string written;  // empty: refused
    std::string_view error = {};
  };
  const PayloadCase cases[] = {
      {R"({"payload":{"url":"about:blank"},"type":"navigate"})",
       R"({"type":"navigate","payload":{"url":"about:blank"}})"},
      {R"({"type":{"navigate":null},"version":2,"payload":{"url":"u"}})",
       R"({"type":"navigate","payload":{"url":"u"}})"},
      {R"([0,{"url":"u"}])", R"({"type":"navigate","payload":{"url":"u"}})"},
      {R"(["click",{"selector":)" + sel + "}]", R"({"type":"click","payload":{"selector":)" + sel_out + "}}"},
      {R"([1,{"selector":)" + sel + R"(,"url":"ignored"}])",
       R"({"type":"click","payload":{"selector":)" + sel_out + "}}"},
      {R"({"type":"double_click","payload":{"selector":)" + sel + "}}",
       R"({"type":"double_click","payload":{"selector":)" + sel_out + "}}"},
      {R"({"type":"hover","payload":{"selector":)" + sel + "}}",
       R"({"type":"hover","payload":{"selector":)" + sel_out + "}}"},
      {R"({"type":"type_text","payload":{"text":""}})",
       R"({"type":"type_text","payload":{"text":"","is_masked":false,"typing_delay_ms":50}})"},
      {R"({"type":"type_text","payload":{"text":"pw","variable_name":null,"selector":)" + sel +
           R"(,"is_masked":true,"typing_delay_ms":0}})",
       R"({"type":"type_text","payload":{"selector":)" + sel_out +
           R"(,"text":"pw","is_masked":true,"typing_delay_ms":0}})"},
      {R"({"type":"keypress","payload":{"selector":null,"key":"Enter"}})",
       R"({"type":"keypress","payload":{"key":"Enter"}})"},
      {R"({"type":"keypress","payload":{"selector":)" + sel + R"(,"key":"Tab"}})",
       R"({"type":"keypress","payload":{"key":"Tab","selector":)" + sel_out + "}}"},
      {R"({"type":"scroll","payload":{"delta_x":0,"delta_y":-120}})",
       R"({"type":"scroll","payload":{"delta_x":0,"delta_y":-120}})"},
      {R"({"type":"sleep","payload":{"duration_ms":1000,"jitter_ms":null}})",
       R"({"type":"sleep","payload":{"duration_ms":1000}})"},
      {R"({"type":"sleep","payload":{"duration_ms":1000,"jitter_ms":250}})",
       R"({"type":"sleep","payload":{"duration_ms":1000,"jitter_ms":250}})"},
      {R"({"type":"wait_element","payload":{"selector":)" + sel + "}}",
       R"({"type":"wait_element","payload":{"selector":)" + sel_out + R"(,"timeout_ms":5000}})"},
      {R"({"type":"wait_element","payload":{"timeout_ms":0,"selector":)" + sel + "}}",
       R"({"type":"wait_element","payload":{"selector":)" + sel_out + R"(,"timeout_ms":0}})"},
      {R"({"type":"extract_text","payload":{"selector":)" + sel + R"(,"variable_name":"title"}})",
       R"({"type":"extract_text","payload":{"selector":)" + sel_out + R"(,"variable_name":"title"}})"},
      // Refused, each with the step's error since the input carries "payload".
      {R"({"type":{"navigate":{}},"payload":{"url":"u"}})", "", "invalid type: map, expected unit"},
      {R"({"type":{},"payload":{"url":"u"}})", "", "invalid value: map, expected map with a single key"},
      {R"({"type":0,"payload":{"url":"u"}})", "", "invalid type: integer `0`, expected string or map"},
      {R"([10,{}])", "", "invalid value: integer `10`, expected variant index 0 <= i < 10"},
      {R"([-1,{}])", "", "invalid type: integer `-1`, expected variant identifier"},
      {R"(["click"])", "", "invalid length 1, expected adjacently tagged enum MacroStepPayload"},
      {R"(["navigate",{"url":"u"},null])", "", "invalid length 3, expected 2 elements in sequence"},
      {R"({"payload":{"url":"u"}})", "", "missing field `type`"},
      {R"({"version":1})", "", "missing field `type`"},
      {R"({"type":"navigate","payload":["about:blank"]})", "",
       "invalid type: sequence, expected struct variant MacroStepPayload::navigate"},
      {R"({"type":"type_text","payload":{"text":"","typing_delay_ms":null}})", "", "invalid type: null, expected u32"},
      {R"({"type":"type_text","payload":{}})", "", "missing field `text`"},
      {R"({"type":"scroll","payload":{"delta_y":-120}})", "", "missing field `delta_x`"},
      {R"({"type":"scroll","payload":{"delta_x":2147483648,"delta_y":0}})", "",
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"type":"scroll","payload":{"delta_x":1.5,"delta_y":0}})", "",
       "invalid type: floating point `1.5`, expected i32"},
      {R"({"type":"sleep","payload":{"duration_ms":-1}})", "", "invalid value: integer `-1`, expected u32"},
      {R"({"type":"click","payload":{}})", "", "missing field `selector`"},
      {R"({"type":"click","payload":{"selector":null}})", "", "invalid type: null, expected struct TriSelector"},
      {R"({"type":"click","payload":{"selector":["#a","//a",["A","","","",[1e39,0],""]]}})", "",
       "invalid value: floating point `inf`, expected f32"},
  };
  for (const auto& c : cases) {
    std::string input = R"({"id":"s","order":3,"payload":)" + c.payload + "}";
    auto read = macro_step_input_from_value(parse(input));
    if (c.written.empty()) {
      ASSERT_FALSE(read.has_value()) << input;
      EXPECT_EQ(read.error().message, c.error) << input;
      continue;
    }
    ASSERT_TRUE(read.has_value()) << input << ": " << read.error().message;
    ASSERT_TRUE(std::holds_alternative<MacroStep>(read->value)) << input;
    const auto& step = std::get<MacroStep>(read->value);
    std::string text = macro_step_to_json(step);
    EXPECT_EQ(text, R"({"id":"s","order":3,"description":"","payload":)" + c.written +
                        R"(,"timeout_ms":5000,"is_optional":false,"is_disabled":false})")
        << input;
    auto back = macro_step_from_value(parse(text));
    ASSERT_TRUE(back.has_value()) << text << ": " << back.error().message;
    EXPECT_EQ(*back, step);
  }
}

TEST(MacroJson, PlanAndReportGoldens) {
  MacroExecutionPlan empty;
  empty.sequence_id = "seq";
  empty.sequence_name = "Empty";
  empty.profile_id = "p";
  EXPECT_EQ(macro_execution_plan_to_json(empty),
            R"({"sequence_id":"seq","sequence_name":"Empty","profile_id":"p","total_sequence_steps":0,)"
            R"("runnable_steps":[],"skipped_step_ids":[],"invalid_step_ids":[]})");

  MacroStep step;
  step.id = "a1";
  step.order = 1;
  step.description = "Press";
  step.payload.value = MacroStepPayload::Keypress{"Enter", TriSelector{"#q", "", std::nullopt}};
  step.timeout_ms = 5000;
  step.is_optional = true;
  MacroExecutionPlan plan = empty;
  plan.total_sequence_steps = 3;
  plan.runnable_steps = {MacroPlanStep{"a1", 1, 0, step, false}};
  plan.skipped_step_ids = {"a2"};
  plan.invalid_step_ids = {"step-3"};
  EXPECT_EQ(macro_execution_plan_to_json(plan),
            R"({"sequence_id":"seq","sequence_name":"Empty","profile_id":"p","total_sequence_steps":3,)"
            R"("runnable_steps":[{"step_id":"a1","original_order":1,"execution_index":0,"action":{"id":"a1",)"
            R"("order":1,"description":"Press","payload":{"type":"keypress","payload":{"key":"Enter","selector":)"
            R"({"primary_selector":"#q","fallback_xpath":"","semantic_anchor":null}}},"timeout_ms":5000,)"
            R"("is_optional":true,"is_disabled":false},"is_optional":false}],"skipped_step_ids":["a2"],)"
            R"("invalid_step_ids":["step-3"]})");

  MacroValidationReport report;
  report.total_steps = 1;
  report.warning_count = 1;
  report.issues = {
      MacroValidationIssue{"a1", 1, ValidationPhase::Semantic, ValidationLevel::Warning, "UNUSUAL_URL_SCHEME", "odd"},
      MacroValidationIssue{"a1", 1, ValidationPhase::Structural, ValidationLevel::Info, "NOTE", "i"}};
  EXPECT_EQ(macro_validation_report_to_json(report),
            R"({"is_valid":true,"total_steps":1,"error_count":0,"warning_count":1,"issues":[{"step_id":"a1",)"
            R"("step_order":1,"phase":"semantic","level":"warning","code":"UNUSUAL_URL_SCHEME","message":"odd"},)"
            R"({"step_id":"a1","step_order":1,"phase":"structural","level":"info","code":"NOTE","message":"i"}]})");

  std::string result = "{";
  append_error_category_member(result, "error_category", std::nullopt, true);
  append_error_category_member(result, "error_category", MacroErrorCategory::Timeout, false);
  append_error_category_member(result, "c", MacroErrorCategory::UserStopped, false);
  result += '}';
  EXPECT_EQ(result, R"({"error_category":null,"error_category":"TIMEOUT","c":"USER_STOPPED"})");
}

}  // namespace
}  // namespace brindlecrest::proto::codec
