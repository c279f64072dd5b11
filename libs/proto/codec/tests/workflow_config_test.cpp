/*
 * Checks, table by table, how a node's type and config are read and written back. A row goes
 * through run, which places the same config after the type in one document and before it in
 * another, then feeds them to the value reader and the text reader. Refused rows must fail with
 * the expected start of message; accepted rows must give equal records and serialize to the
 * expected config text. Edge conditions and full spelling lists have loops of their own, since
 * they need another document shape or a comparison of the whole message.
 */
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "core/json/value.hpp"
#include "proto/codec/workflow_json.hpp"
#include "proto/codec/workflow_text.hpp"

namespace brindlecrest::proto::codec {
namespace {

namespace json = core::json;

// Rows hold only views, so the strings behind them must outlive the call to run. With both `error`
// and `written` empty, the config has to come back byte for byte, which also fixes key order and
// number form.
struct ConfigCase {
  std::string_view type;
  std::string_view config;
  std::string_view error;    // a prefix of the message; empty: reads
  std::string_view written;  // the config as written back; empty: as given
};

// Pastes `kind` in unescaped, so it must already be JSON text: `{"type":"Start"}` becomes the kind
// of the single node `n` in workflow `w`.
std::string doc(std::string_view kind) { return R"({"id":"w","nodes":[{"id":"n","kind":)" + std::string(kind) + "}]}"; }
std::string type_first(const ConfigCase& c) {
  return doc(R"({"type":")" + std::string(c.type) + R"(","config":)" + std::string(c.config) + "}");
}
// The config comes before the type that gives it meaning, so the text reader has to hold its
// content until the type is known.
std::string config_first(const ConfigCase& c) {
  return doc(R"({"config":)" + std::string(c.config) + R"(,"type":")" + std::string(c.type) + "\"}");
}

// Each configuration read from a borrowed and an owned value, and from text with its content held (config
// first): both take the same inputs and word refusals alike. The direct way in text takes
// the same inputs.
void run(std::span<const ConfigCase> cases) {
  // A fatal assertion leaves run, so the later rows of that table go untested; the calling test
  // itself carries on after the call.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + std::string(c.config));
    // Rows must be well-formed JSON, as a parse failure ends the run here. They can test shapes,
    // types and names, but not broken syntax.
    auto value = json::parse(type_first(c));
    ASSERT_TRUE(value);
    auto by_value = workflow_from_value(*value);
    auto owned = workflow_from_value(json::Value(*value));
    // This must be fatal: the next line picks its branch by `by_value` alone and then uses the
    // same side of `owned`.
    ASSERT_EQ(by_value.has_value(), owned.has_value());
    EXPECT_TRUE(by_value ? *by_value == *owned : by_value.error().message == owned.error().message);
    auto held = workflow_from_json(config_first(c));
    auto direct = workflow_from_json(type_first(c));
    if (!c.error.empty()) {
      ASSERT_FALSE(by_value);
      // Searching backwards from position 0 can match only at the start, so a result of 0 means
      // the message begins with `c.error`. The row expecting `invalid length 4` thus leaves the
      // rest of the wording open.
      EXPECT_EQ(by_value.error().message.rfind(c.error, 0), 0u) << by_value.error().message;
      ASSERT_FALSE(held);
      EXPECT_EQ(held.error().message.rfind(c.error, 0), 0u) << held.error().display();
      // The direct way has to refuse as well, but its wording may differ: for a surplus element it
      // can report trailing characters where the others report a length.
      EXPECT_FALSE(direct);
      continue;
    }
    ASSERT_TRUE(by_value) << by_value.error().message;
    ASSERT_TRUE(held) << held.error().display();
    ASSERT_TRUE(direct) << direct.error().display();
    EXPECT_EQ(*by_value, *held);
    EXPECT_EQ(*by_value, *direct);
    std::string text = serialize_workflow(*by_value);
    // The added brace closes the kind object. It pins the end of the config, so a surplus setting
    // in the output makes the search fail, and it requires `config` to be the last key of the
    // kind.
    std::string want = "\"config\":" + std::string(c.written.empty() ? c.config : c.written) + "}";
    EXPECT_NE(text.find(want), std::string::npos) << text;
  }
}

// A selector may be an object or an array of 3 elements, so `["#b",null,"Log In"]` sets the
// primary and the semantic anchor. A null optional is read as absent and not written, whereas a
// `wait_before_ms` of 0 or a `clear_before_typing` of false is a value and stays.
TEST(WorkflowConfig, SelectorAndPageActions) {
  // Unknown keys are skipped, even near misses: `timeout_ms` vanishes from the Click output, and
  // `URL` leaves Navigate without its required `url`. Click kinds and buttons accept several
  // listed cases but are written in one, `RIGHT` as `Right`; `sInGlE` is not listed.
  const ConfigCase cases[] = {
      {"Hover", R"({"selector":{"primary":"#login-btn"}})", "", ""},
      {"Hover", R"({"selector":{"primary":"#b","fallback_xpath":null}})", "", R"({"selector":{"primary":"#b"}})"},
      {"Hover", R"({"selector":["#b",null,"Log In"]})", "",
       R"({"selector":{"primary":"#b","semantic_anchor":"Log In"}})"},
      {"Hover", R"({"selector":[]})", "invalid length 0, expected struct SelectorConfig with 3 elements", ""},
      {"Hover", R"({"selector":["a","b","c","d"]})", "invalid length 4", ""},
      {"Hover", R"({"selector":null})", "invalid type: null, expected struct SelectorConfig", ""},
      {"Click", R"({"selector":{"primary":"a"},"mouse_button":"Left"})", "missing field `click_type`", ""},
      {"Click", R"({"mouse_button":"Left"})", "missing field `selector`", ""},
      {"Click",
       R"({"selector":{"primary":"a"},"click_type":"single","mouse_button":"RIGHT","timeout_ms":3,"wait_before_ms":0})",
       "", R"({"selector":{"primary":"a"},"click_type":"Single","mouse_button":"Right","wait_before_ms":0})"},
      {"Click", R"({"selector":{"primary":"a"},"click_type":"sInGlE","mouse_button":"Left"})",
       "unknown variant `sInGlE`, expected one of", ""},
      {"Click", R"({"selector":{"primary":"a"},"click_type":"Single","mouse_button":"Left","wait_after_ms":-5})",
       "invalid value: integer `-5`, expected u64", ""},
      {"Click", R"({"selector":{"primary":"a"},"click_type":"Single","mouse_button":"Left","wait_after_ms":1.5})",
       "invalid type: floating point `1.5`, expected u64", ""},
      {"TypeText", R"({"text":"hi","selector":null,"clear_before_typing":false})", "",
       R"({"text":"hi","clear_before_typing":false})"},
      {"TypeText", R"({"text":"hi"})", "", ""},
      {"Navigate", R"({"url":""})", "", ""},
      {"Navigate", R"({"URL":"x"})", "missing field `url`", ""},
      {"Navigate", R"("x")", "invalid type: string \"x\", expected struct variant NodeKind::Navigate", ""},
      {"Navigate", "null", "invalid type: null, expected struct variant NodeKind::Navigate", ""},
  };
  run(cases);
}

// A condition may be an object or an array of its 3 fields. Missing fields are reported in the
// order left, operator, right, so `{}` names `left`. Even `Exists` needs a right operand. A null
// inside `Literal` is the operand's value and is kept.
TEST(WorkflowConfig, ConditionsAndOperands) {
  // An operand is a map with one key that names its sort, hence the refusals of a bare `"Literal"`
  // and of `{}`. A variable is a sequence of strings; the dotted text `a.b` is not split. In the
  // first row the unknown `x` is dropped and the literal's keys come back sorted.
  const ConfigCase cases[] = {
      {"Condition", R"({"left":{"Variable":["a","b"]},"operator":"Eq","right":{"Literal":{"b":1,"a":2}},"x":1})", "",
       R"({"left":{"Variable":["a","b"]},"operator":"Eq","right":{"Literal":{"a":2,"b":1}}})"},
      {"Condition", R"([{"Variable":[]},"Exists",{"Literal":null}])", "",
       R"({"left":{"Variable":[]},"operator":"Exists","right":{"Literal":null}})"},
      {"Condition", R"({"left":{"Literal":1},"operator":"Exists"})", "missing field `right`", ""},
      {"Condition", R"({})", "missing field `left`", ""},
      {"Condition", R"({"left":{"Literal":1}})", "missing field `operator`", ""},
      {"Condition", R"([{"Literal":1},"Eq"])", "invalid length 2, expected struct ConditionConfig with 3 elements", ""},
      {"Condition", R"([])", "invalid length 0, expected struct ConditionConfig with 3 elements", ""},
      {"Condition", R"({"left":{"Literal":1},"operator":"eq","right":{"Literal":1}})", "unknown variant `eq`", ""},
      {"Condition", R"({"left":"Literal","operator":"Eq","right":{"Literal":1}})",
       "invalid type: unit variant, expected newtype variant", ""},
      {"Condition", R"({"left":{"Variable":"a.b"},"operator":"Eq","right":{"Literal":1}})",
       "invalid type: string \"a.b\", expected a sequence", ""},
      {"Condition", R"({"left":{"Variable":["a",1]},"operator":"Eq","right":{"Literal":1}})",
       "invalid type: integer `1`, expected a string", ""},
      {"Condition", R"({"left":{},"operator":"Eq","right":{"Literal":1}})",
       "invalid value: map, expected map with a single key", ""},
  };
  run(cases);
}

// A wait or loop mode is the key of its config, matched exactly, with its settings as an object or
// an array below it: `{"Count":[5]}` is written as `{"Count":{"max_iterations":5}}`. Zero is
// accepted, and the largest u64 has to survive unrounded, which a detour through a double would
// not allow.
TEST(WorkflowConfig, WaitsAndLoops) {
  // Numbers are not converted: `1500.0` is whole but still floating point, and `"1500"` is a
  // string, so both are an invalid type. A `-1` is an integer outside the range and is called an
  // invalid value instead.
  const ConfigCase cases[] = {
      {"Wait", R"({"Duration":{"duration_ms":0}})", "", ""},
      {"Wait", R"({"DomStable":{"timeout_ms":18446744073709551615}})", "", ""},
      {"Wait", R"({"Duration":{"duration_ms":500,"note":"x"}})", "", R"({"Duration":{"duration_ms":500}})"},
      {"Wait", R"({"Duration":[1500]})", "", R"({"Duration":{"duration_ms":1500}})"},
      {"Wait", R"({"NetworkIdle":{}})", "missing field `timeout_ms`", ""},
      {"Wait", R"({"Duration":{"timeout_ms":500}})", "missing field `duration_ms`", ""},
      {"Wait", R"({"duration":{"duration_ms":1}})",
       "unknown variant `duration`, expected one of `Duration`, `NetworkIdle`, `DomStable`", ""},
      {"Wait", R"({"Duration":[]})", "invalid length 0, expected struct variant WaitKind::Duration with 1 element", ""},
      {"Wait", R"({"Duration":{"duration_ms":1500.0}})", "invalid type: floating point `1500.0`, expected u64", ""},
      {"Wait", R"({"Duration":{"duration_ms":"1500"}})", "invalid type: string \"1500\", expected u64", ""},
      {"Loop", R"({"Count":{"max_iterations":0}})", "", ""},
      {"Loop", R"({"Count":[5]})", "", R"({"Count":{"max_iterations":5}})"},
      {"Loop", R"({"Count":{}})", "missing field `max_iterations`", ""},
      {"Loop", R"({"COUNT":{"max_iterations":1}})", "unknown variant `COUNT`", ""},
      {"Loop", R"({"WhileCondition":{}})", "missing field `condition`", ""},
      {"Loop", R"({"ForEach":{"collection":[],"item_variable":""}})", "", ""},
      {"Loop", R"({"ForEach":{"collection":"items","item_variable":"i"}})",
       "invalid type: string \"items\", expected a sequence", ""},
      {"Loop", R"({"Count":{"max_iterations":-1}})", "invalid value: integer `-1`, expected u64", ""},
      // Short and long settings arrays name their own mode.
      {"Wait", R"({"NetworkIdle":[]})",
       "invalid length 0, expected struct variant WaitKind::NetworkIdle with 1 element", ""},
      {"Wait", R"({"DomStable":[]})", "invalid length 0, expected struct variant WaitKind::DomStable with 1 element",
       ""},
      {"Wait", R"({"Duration":[1,2]})", "invalid length 2, expected 1 element in sequence", ""},
      {"Loop", R"({"Count":[]})", "invalid length 0, expected struct variant LoopKind::Count with 1 element", ""},
      {"Loop", R"({"Count":[5,6]})", "invalid length 2, expected 1 element in sequence", ""},
      {"Loop", R"({"WhileCondition":[]})",
       "invalid length 0, expected struct variant LoopKind::WhileCondition with 2 elements", ""},
      {"Loop", R"({"ForEach":[[]]})", "invalid length 1, expected struct variant LoopKind::ForEach with 2 elements",
       ""},
      {"Loop", R"({"ForEach":[["a"],"i"]})", "", R"({"ForEach":{"collection":["a"],"item_variable":"i"}})"},
  };
  run(cases);
}

// Screenshot, Scroll and WorkflowCall refuse an array as their config by type, not by length.
// Records inside may still be arrays: a clip of 4 numbers leaves the scale absent, a fifth sets
// it, and 3 are too few although the message speaks of 5 elements. Integers are accepted for f64
// and written with a fraction, `800` as `800.0`.
TEST(WorkflowConfig, ScreenshotEvaluateScrollCall) {
  // Absent and empty are told apart: a null `return_variable` is dropped, an empty path stays. A
  // format may also be a map whose value is null, `{"Jpeg":null}`, but not true. In
  // `input_parameters` nulls are data and remain, `5` and `5.0` stay distinct, and a missing map
  // is written as `{}`.
  const ConfigCase cases[] = {
      {"Screenshot", R"({"mode":"Viewport","format":"Png"})", "", ""},
      {"Screenshot", R"({"mode":"Viewport","clip":null,"format":"Png","x":1})", "",
       R"({"mode":"Viewport","format":"Png"})"},
      {"Screenshot", R"({"mode":"Clip","clip":[0,0,800,600],"format":{"Jpeg":null}})", "",
       R"({"mode":"Clip","clip":{"x":0.0,"y":0.0,"width":800.0,"height":600.0},"format":"Jpeg"})"},
      {"Screenshot", R"({"mode":"Clip","clip":[0,0,800,600,2],"format":"Webp"})", "",
       R"({"mode":"Clip","clip":{"x":0.0,"y":0.0,"width":800.0,"height":600.0,"scale":2.0},"format":"Webp"})"},
      {"Screenshot", R"({"mode":"Clip","clip":[0,0,800],"format":"Png"})",
       "invalid length 3, expected struct ClipRegion with 5 elements", ""},
      {"Screenshot", R"({"mode":"Clip","clip":{"x":0,"y":0,"width":1},"format":"Png"})", "missing field `height`", ""},
      {"Screenshot", R"({"mode":"Clip","clip":{"x":"10","y":0,"width":1,"height":1},"format":"Png"})",
       "invalid type: string \"10\", expected f64", ""},
      {"Screenshot", R"({"mode":"Clip","clip":{"x":0,"y":0,"width":null,"height":1},"format":"Png"})",
       "invalid type: null, expected f64", ""},
      {"Screenshot", R"({})", "missing field `mode`", ""},
      {"Screenshot", R"({"mode":"Viewport"})", "missing field `format`", ""},
      {"Screenshot", R"({"mode":"Viewport","format":{"Jpeg":true}})", "invalid type: boolean `true`, expected unit",
       ""},
      {"Screenshot", R"({"mode":"Viewport","format":{}})", "invalid value: map, expected map with a single key", ""},
      {"Screenshot", R"([])", "invalid type: sequence, expected struct variant NodeKind::Screenshot", ""},
      {"Evaluate", R"({"expression":""})", "", ""},
      {"Evaluate", R"({"expression":"1","return_variable":null})", "", R"({"expression":"1"})"},
      {"Evaluate", R"({"expression":"1","return_variable":[]})", "", ""},
      {"Evaluate", R"({"expression":"1","return_variable":"x"})", "invalid type: string \"x\", expected a sequence",
       ""},
      {"Evaluate", R"({})", "missing field `expression`", ""},
      {"Evaluate", R"({"expression":5})", "invalid type: integer `5`, expected a string", ""},
      {"Scroll", R"({})", "", ""},
      {"Scroll", R"({"relative_y":400,"relative_x":null})", "", R"({"relative_y":400.0})"},
      {"Scroll", R"({"relative_x":"100"})", "invalid type: string \"100\", expected f64", ""},
      {"Scroll", R"([])", "invalid type: sequence, expected struct variant NodeKind::Scroll", ""},
      {"WorkflowCall", R"({"workflow_ref":{"workflow_id":"s","content_hash":null}})", "",
       R"({"workflow_ref":{"workflow_id":"s"},"input_parameters":{}})"},
      {"WorkflowCall", R"({"workflow_ref":["s","md5:x"],"input_parameters":{"a":null,"b":5,"c":5.0,"d":[{}]}})", "",
       R"({"workflow_ref":{"workflow_id":"s","content_hash":"md5:x"},"input_parameters":{"a":null,"b":5,"c":5.0,"d":[{}]}})"},
      {"WorkflowCall", R"([])", "invalid type: sequence, expected struct variant NodeKind::WorkflowCall", ""},
  };
  run(cases);
}

// Enumerations accept only their listed spellings; the refusal lists them in a fixed order.
TEST(WorkflowConfig, UnknownEnumerationNames) {
  // The order of the case spellings is checked in ListsSpellingsInDisplayOrder.
  const std::string click = "unknown variant `{}`, expected one of `";
  // Both patterns stop at the backtick that opens the first listed name, so this test accepts the
  // list in whatever order it comes.
  const std::string button = click;
  const std::string op =
      "unknown variant `{}`, expected one of `Eq`, `NotEq`, `Gt`, `Gte`, `Lt`, `Lte`, `Contains`, `Exists`";
  const std::string operand = "unknown variant `{}`, expected `Literal` or `Variable`";
  const std::string format = "unknown variant `{}`, expected one of `Png`, `Jpeg`, `Webp`";
  const std::string mode = "unknown variant `{}`, expected one of `Viewport`, `FullPage`, `Clip`";
  // The bad name is stored once and put into both patterns, so config and expected message cannot
  // drift apart.
  struct Named {
    std::string_view type;
    std::string config;  // "{}" marks where the name goes
    std::string error;
    std::string_view name;
  };
  const Named named[] = {
      {"Click", R"({"selector":{"primary":"a"},"click_type":"{}","mouse_button":"Left"})", click, "Single "},
      {"Click", R"({"selector":{"primary":"a"},"click_type":"Single","mouse_button":"{}"})", button, "lEFT"},
      {"Condition", R"({"left":{"Literal":1},"operator":"{}","right":{"Literal":1}})", op, "eq"},
      {"Condition", R"({"left":{"Literal":1},"operator":"{}","right":{"Literal":1}})", op, "=="},
      {"Condition", R"({"left":{"{}":1},"operator":"Eq","right":{"Literal":1}})", operand, "literal"},
      {"Condition", R"({"left":{"{}":["a"]},"operator":"Eq","right":{"Literal":1}})", operand, "VARIABLE"},
      {"Screenshot", R"({"mode":"Viewport","format":"{}"})", format, "png"},
      {"Screenshot", R"({"mode":"Viewport","format":"{}"})", format, "PNG"},
      {"Screenshot", R"({"mode":"Viewport","format":"{}"})", format, "jpg"},
      {"Screenshot", R"({"mode":"{}","format":"Png"})", mode, "fullPage"},
      {"Screenshot", R"({"mode":"{}","format":"Png"})", mode, "full_page"},
  };
  // Replaces the first `{}` in its own copy of the pattern, so `"operator":"{}"` with `eq` becomes
  // `"operator":"eq"`. The marker must be present, because replacing at npos throws, and no empty
  // object may stand before it.
  auto fill = [](std::string pattern, std::string_view name) {
    auto at = pattern.find("{}");
    return pattern.replace(at, 2, name);
  };
  // Both vectors are filled before a view into them is taken. Growing a vector moves its strings,
  // and a short string may keep its characters inside itself, so views taken in this loop could
  // dangle.
  std::vector<std::string> configs, errors;
  for (const auto& n : named) {
    configs.push_back(fill(n.config, n.name));
    errors.push_back(fill(n.error, n.name));
  }
  std::vector<ConfigCase> cases;
  for (std::size_t i = 0; i < std::size(named); ++i) cases.push_back({named[i].type, configs[i], errors[i], ""});
  run(cases);
  // The written names read back unchanged.
  const ConfigCase written[] = {
      {"Screenshot", R"({"mode":"FullPage","format":"Jpeg"})", "", ""},
      {"Screenshot", R"({"mode":"Viewport","format":"Webp"})", "", ""},
      {"Condition", R"({"left":{"Literal":"x"},"operator":"NotEq","right":{"Variable":["a"]}})", "", ""},
  };
  run(written);
}

// An edge condition is not a node config, so run does not fit and the document is built here.
// Snake case, camel case and the written form are accepted; all capitals or a mix such as
// `On_False` are not.
TEST(WorkflowConfig, EdgeConditionSpellings) {
  struct Spelling {
    std::string_view name;
    std::string_view written;  // empty: refused
  };
  const Spelling cases[] = {
      {"on_false", "OnFalse"}, {"onFalse", "OnFalse"}, {"OnFalse", "OnFalse"}, {"always", "Always"},
      {"ON_FALSE", ""},        {"On_False", ""},       {"ALWAYS", ""},         {"ON_SUCCESS", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text =
        R"({"id":"w","edges":[{"id":"e","source":"a","target":"b","condition":")" + std::string(c.name) + "\"}]}";
    auto by_text = workflow_from_json(text);
    auto by_value = workflow_from_value(*json::parse(text));
    if (c.written.empty()) {
      ASSERT_FALSE(by_text);
      ASSERT_FALSE(by_value);
      EXPECT_EQ(by_value.error().message.rfind("unknown variant `" + std::string(c.name) + "`", 0), 0u)
          << by_value.error().message;
      continue;
    }
    ASSERT_TRUE(by_text && by_value);
    EXPECT_NE(serialize_workflow(*by_text).find("\"condition\":\"" + std::string(c.written) + "\""), std::string::npos);
  }
}

// The refusal lists spellings in the order the front end shows them: capitals first for the
// button and click kinds, camel case before snake case for edge conditions. Disabled until the
// shared enumeration tables list them in that order; the readers accept the right names already.
TEST(WorkflowConfig, ListsSpellingsInDisplayOrder) {
  // Hides the row type of the same name above. These rows hold whole documents, as one fault sits
  // in an edge, and own their strings because doc returns a temporary.
  struct ConfigCase {
    std::string text;
    std::string error;
  };
  const ConfigCase cases[] = {
      {doc(R"({"type":"Click","config":{"selector":{"primary":"a"},"click_type":"x","mouse_button":"Left"}})"),
       "unknown variant `x`, expected one of `SINGLE`, `Single`, `single`, `DOUBLE`, `Double`, `double`"},
      {doc(R"({"type":"Click","config":{"selector":{"primary":"a"},"click_type":"Single","mouse_button":"x"}})"),
       "unknown variant `x`, expected one of `LEFT`, `Left`, `left`, `MIDDLE`, `Middle`, `middle`, `RIGHT`, `Right`, "
       "`right`"},
      {R"({"id":"w","edges":[{"id":"e","source":"a","target":"b","condition":"x"}]})",
       "unknown variant `x`, expected one of `Always`, `always`, `OnSuccess`, `onSuccess`, `on_success`, `OnFailure`, "
       "`onFailure`, `on_failure`, `OnTrue`, `onTrue`, `on_true`, `OnFalse`, `onFalse`, `on_false`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto by_value = workflow_from_value(*json::parse(c.text));
    ASSERT_FALSE(by_value);
    // Compares the whole message where run compares a prefix, so a missing, extra or moved
    // spelling is noticed.
    EXPECT_EQ(by_value.error().message, c.error);
    auto by_text = workflow_from_json(c.text);
    ASSERT_FALSE(by_text);
    EXPECT_EQ(by_text.error().message, c.error);
  }
}

}  // namespace
}  // namespace brindlecrest::proto::codec
