/*
 * Checks that workflow definitions can be read from parsed JSON values and written back, down to
 * the wording of error messages and the order of keys. A snippet for one part is wrapped into a
 * whole workflow, parsed and passed to read_both, so a fault deep inside a node surfaces as the
 * error of the entire read. Table cases use an empty error text to mean that the input must read.
 * Later tests go the other way: they start from built or generated workflows, turn them into
 * values or text, and read them back. The tests share helpers but no mutable state, so they can
 * run in any order.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/json/value.hpp"
#include "proto/codec/workflow_json.hpp"
#include "proto/codec/workflow_text.hpp"
#include "workflow_gen_support.hpp"

namespace brindlecrest::proto::codec {
namespace {

namespace json = core::json;

// A text that does not parse is recorded as a non-fatal failure and replaced by a default value,
// so the caller carries on and may report a second, follow-on failure.
json::Value parse_value(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : json::Value();
}

// Both value inputs must behave alike: every read goes through the borrowed and the owned one.
core::Result<WorkflowDefinition, json::JsonError> read_both(std::string_view text) {
  // Kept as a named value so that the first call below gets an lvalue and the second a temporary,
  // which is what selects the borrowed and the owned read.
  json::Value v = parse_value(text);
  auto borrowed = workflow_from_value(v);
  // The temporary is a copy, so whatever the owned read moves out of it, v stays intact.
  auto owned = workflow_from_value(json::Value(v));
  EXPECT_EQ(borrowed.has_value(), owned.has_value()) << text;
  if (borrowed && owned) {
    EXPECT_EQ(*borrowed, *owned) << text;
  }
  if (!borrowed && !owned) {
    // When both fail, the messages must match too. A caller can therefore check one result and
    // have covered both.
    EXPECT_EQ(borrowed.error().message, owned.error().message) << text;
  }
  return borrowed;
}

// The argument is one or more complete members without outer braces. It must not be empty, since a
// comma is already placed after the id.
std::string wrap_workflow(std::string_view inner) { return "{\"id\":\"w\"," + std::string(inner) + "}"; }
std::string wrap_node(std::string_view node) { return wrap_workflow("\"nodes\":[" + std::string(node) + "]"); }
// Fixes the node id, so only the kind can go wrong. For the kind [] the whole text becomes
// {"id":"w","nodes":[{"id":"n","kind":[]}]}.
std::string wrap_node_kind(std::string_view kind) {
  return wrap_node("{\"id\":\"n\",\"kind\":" + std::string(kind) + "}");
}

// The exact text of a workflow with nothing but an id. Empty strings, lists and maps are written
// out rather than dropped, and the comparison is byte for byte, so a new field or a changed key
// order shows up here.
constexpr std::string_view kMinimal =
    R"({"schema_version":2,"id":"w1","name":"","description":"","author":"","created_at":"","updated_at":"","checksum":"","parameters":[],"variables":{},"nodes":[],"edges":[]})";

TEST(WorkflowValue, OnlyIdReadsDefaultsAndWritesAllTwelveKeys) {
  // Unknown keys are skipped and key names are case-sensitive: "Name" does not set the name, and
  // "version" does not touch the schema version.
  auto w = read_both(R"({"id":"w1","Name":"x","version":9,"kind":[1]})");
  // The streamed w.error() is evaluated only when the assertion fails, so it is never reached on a
  // successful result.
  ASSERT_TRUE(w) << w.error().message;
  EXPECT_EQ(w->schema_version, 2u);
  EXPECT_EQ(w->name, "");
  EXPECT_EQ(serialize_workflow(*w), kMinimal);
  // The id must be present but may be empty.
  auto empty_id = read_both(R"({"id":""})");
  ASSERT_TRUE(empty_id);
  EXPECT_EQ(empty_id->id.text(), "");
}

// Numbers and strings follow different rules. A JSON number must be an integer that fits 32 bits,
// or the read fails. A string never fails: the part before the first dot is used if it is a u32,
// otherwise version 2 is taken. So "10.2.7" gives 10 and ".5" gives 2, because nothing stands
// before its dot. The value 4294967296 gives 2 as a string but an error as a number.
TEST(WorkflowValue, LenientSchemaVersion) {
  struct Case {
    // Raw JSON spliced in after the key, so a string case carries its own quotes: 1.0 is a
    // floating-point number and refused, while "1.0.0" is a string and accepted.
    std::string_view value;
    std::uint32_t version;  // 0 with an error
    // Only the part up to "expected "; the shared ending kExpect is appended when comparing.
    std::string_view error;
  };
  constexpr std::string_view kExpect = "a u32 integer or a version string like '1' or '1.0.0'";
  const Case cases[] = {
      {"1", 1, ""},
      {R"("1")", 1, ""},
      {R"("1.0.0")", 1, ""},
      {R"("01")", 1, ""},
      {R"("+1")", 1, ""},
      {R"("1.9")", 1, ""},
      {R"("10.2.7")", 10, ""},
      {R"("7.x")", 7, ""},
      {R"("latest")", 2, ""},
      {R"("")", 2, ""},
      {R"("-1")", 2, ""},
      {R"(" 1")", 2, ""},
      {R"("1e3")", 2, ""},
      {R"("+")", 2, ""},
      {R"("4294967296")", 2, ""},
      {R"(".5")", 2, ""},
      {"4294967295", 4294967295u, ""},
      // Integers that do not fit are refused rather than wrapped onto another version.
      {"4294967296", 0, "invalid value: integer `4294967296`, expected "},
      {"-1", 0, "invalid value: integer `-1`, expected "},
      {"1.0", 0, "invalid type: floating point `1.0`, expected "},
      {"null", 0, "invalid type: null, expected "},
      {"true", 0, "invalid type: boolean `true`, expected "},
      {"[1]", 0, "invalid type: sequence, expected "},
      {"{}", 0, "invalid type: map, expected "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto w = read_both(wrap_workflow("\"schema_version\":" + std::string(c.value)));
    if (c.error.empty()) {
      // A fatal assertion leaves the test body, so the cases after a failing one do not run. The
      // trace set above names the case that stopped it.
      ASSERT_TRUE(w) << w.error().message;
      EXPECT_EQ(w->schema_version, c.version);
    } else {
      ASSERT_FALSE(w);
      EXPECT_EQ(w.error().message, std::string(c.error) + std::string(kExpect));
    }
  }
}

TEST(WorkflowValue, DefinitionFaults) {
  struct Case {
    // An owning string, because some cases are built by wrap_workflow, whose temporary result a
    // view would outlive.
    std::string text;
    std::string_view error;
  };
  // In the array form the reported length is the index of the first required element that is
  // absent. For [] the version at index 0 takes its default and the id at index 1 cannot, hence
  // "invalid length 1". Elements are read in order before surplus ones are counted, so the
  // 13-element array with a null name reports the null, not its length. A null is not the same as
  // an absent field: it is refused even where a default exists.
  const Case cases[] = {
      {"5", "invalid type: integer `5`, expected struct WorkflowDefinition"},
      {R"("w")", "invalid type: string \"w\", expected struct WorkflowDefinition"},
      {"{}", "missing field `id`"},
      {R"({"name":"x"})", "missing field `id`"},
      {"[]", "invalid length 1, expected struct WorkflowDefinition with 12 elements"},
      {R"(["2"])", "invalid length 1, expected struct WorkflowDefinition with 12 elements"},
      {R"([2,"w",null,"","","","","",[],{},[],[],0])", "invalid type: null, expected a string"},
      {R"([2,"w","","","","","","",[],{},[],[],0])", "invalid length 13, expected fewer elements in array"},
      {wrap_workflow(R"("name":null)"), "invalid type: null, expected a string"},
      {R"({"id":7})", "invalid type: integer `7`, expected a string"},
      {wrap_workflow(R"("nodes":null)"), "invalid type: null, expected a sequence"},
      {wrap_workflow(R"("edges":{})"), "invalid type: map, expected a sequence"},
      {wrap_workflow(R"("parameters":"x")"), "invalid type: string \"x\", expected a sequence"},
      {wrap_workflow(R"("variables":null)"), "invalid type: null, expected a map"},
      {wrap_workflow(R"("variables":[])"), "invalid type: sequence, expected a map"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto w = read_both(c.text);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().message, c.error);
  }
}

TEST(WorkflowValue, ShortArrayFormTakesDefaults) {
  // Position decides the field here: element 0 is the version, element 1 the id. The ten elements
  // left out all have defaults.
  auto w = read_both(R"(["2","w9"])");
  ASSERT_TRUE(w) << w.error().message;
  EXPECT_EQ(w->schema_version, 2u);
  EXPECT_EQ(w->id.text(), "w9");
  EXPECT_TRUE(w->nodes.empty());
}

TEST(WorkflowValue, VariablesKeepTheirNumberKinds) {
  // Variables hold arbitrary JSON, so 5.0 and 5 must stay different kinds through reading and
  // writing. Otherwise a saved workflow would come back unequal to the original.
  auto w = read_both(wrap_workflow(R"("variables":{"n":null,"o":{"b":[1,-2],"a":"x"},"f":5.0,"i":5})"));
  ASSERT_TRUE(w) << w.error().message;
  EXPECT_TRUE(w->variables.at("n").is_null());
  EXPECT_TRUE(w->variables.at("f").is_f64());
  EXPECT_TRUE(w->variables.at("i").is_u64());
  std::string text = serialize_workflow(*w);
  EXPECT_NE(text.find(R"("f":5.0)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("i":5)"), std::string::npos) << text;
  // Nested objects come out with sorted keys: "b" was given before "a" and is written after it.
  EXPECT_NE(text.find(R"({"a":"x","b":[1,-2]})"), std::string::npos) << text;
}

// The result has two layers: the outer one carries a read error, the inner one says whether a
// workflow was given. A null pointer and a JSON null both mean "none given" and succeed; any other
// value has to read as a full workflow.
TEST(WorkflowValue, OptionalArgument) {
  auto none = optional_workflow_from_value(nullptr);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  json::Value null_arg;
  auto null_given = optional_workflow_from_value(&null_arg);
  ASSERT_TRUE(null_given);
  EXPECT_FALSE(null_given->has_value());
  json::Value number(3);
  auto bad = optional_workflow_from_value(&number);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "invalid type: integer `3`, expected struct WorkflowDefinition");
  json::Value given = parse_value(R"({"id":"w"})");
  auto ok = optional_workflow_from_value(&given);
  // The && keeps the inner result from being touched when the outer one holds an error.
  ASSERT_TRUE(ok && ok->has_value());
}

// A node read from a value: the current form, the older form, and the array form.
TEST(WorkflowValue, NodeForms) {
  // The older form puts the kind in "type" and "data". It is used only when "kind" is absent or
  // null, and its type name is matched in lower case, so "START" reads and "TelePort" is reported
  // as 'teleport'. When a kind is present, type and data do not affect the outcome, yet a type
  // that is not a string still fails.
  struct Case {
    std::string node;
    std::string_view error;    // empty: reads
    std::string_view written;  // the kind as written back, when it reads
  };
  // The array form is id, position, policy, kind, type, data. Position and policy may be missing
  // from the end, but the last three must be there, even if null. So ["n"] fails at index 3, where
  // the kind should be, and reports length 3, while four and five elements report 4 and 5. The
  // object form can leave those three keys out and then fails only if no kind can be found.
  const Case cases[] = {
      {R"({"id":"n","kind":{"type":"Start"},"type":"navigate","data":[1,2]})", "", R"({"type":"Start"})"},
      {R"({"id":"n","kind":{"type":"Start"},"type":5})", "invalid type: integer `5`, expected a string", ""},
      {R"({"id":"n","kind":null,"type":"navigate","data":{"url":"https://a.test"}})", "",
       R"({"type":"Navigate","config":{"url":"https://a.test"}})"},
      {R"({"id":"n","type":"START"})", "", R"({"type":"Start"})"},
      {R"({"id":"n","kind":null})", "missing field `kind`", ""},
      {R"({"id":"n","type":null})", "missing field `kind`", ""},
      {R"({"id":"n","type":"TelePort"})", "Unknown node type 'teleport' and missing 'kind' field", ""},
      {R"({"id":"n","type":""})", "Unknown node type '' and missing 'kind' field", ""},
      {R"({"id":"n","data":{"url":"x"}})", "missing field `kind`", ""},
      {R"({"id":"n","position":[3],"kind":{"type":"Start"}})",
       "invalid length 1, expected struct NodePosition with 2 elements", ""},
      {R"(["n",null,null,null,"wait",{"duration_ms":5}])", "invalid type: null, expected struct NodePosition", ""},
      {R"(["n",[3,4],[],null,"wait",{}])", "", R"({"type":"Wait","config":{"Duration":{"duration_ms":1000}}})"},
      {R"({"kind":{"type":"Start"}})", "missing field `id`", ""},
      {R"({"id":"n","position":null,"kind":{"type":"Start"}})", "invalid type: null, expected struct NodePosition", ""},
      {R"({"id":"n","policy":null,"kind":{"type":"Start"}})", "invalid type: null, expected struct ExecutionPolicy",
       ""},
      {"7", "invalid type: integer `7`, expected struct RawNode", ""},
      {"[]", "invalid length 0, expected struct RawNode with 6 elements", ""},
      {R"(["n"])", "invalid length 3, expected struct RawNode with 6 elements", ""},
      {R"(["n",[1,2],{},{"type":"Start"}])", "invalid length 4, expected struct RawNode with 6 elements", ""},
      {R"(["n",[1,2],{},{"type":"Start"},null])", "invalid length 5, expected struct RawNode with 6 elements", ""},
      {R"(["n",[1,2],{},{"type":"Start"},null,null])", "", R"({"type":"Start"})"},
      {R"(["n",[1,2],{},{"type":"Start"},null,null,0])", "invalid length 7, expected fewer elements in array", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.node);
    auto w = read_both(wrap_node(c.node));
    if (!c.error.empty()) {
      ASSERT_FALSE(w);
      EXPECT_EQ(w.error().message, c.error);
      // A failing case has no workflow to inspect, so the checks below are skipped.
      continue;
    }
    ASSERT_TRUE(w) << w.error().message;
    // Must be fatal, since nodes[0] is accessed next.
    ASSERT_EQ(w->nodes.size(), 1u);
    std::string text;
    append_node(text, w->nodes[0]);
    // The kind is searched for inside the written node, so the cases need not spell out its id,
    // position and policy.
    EXPECT_NE(text.find(std::string("\"kind\":") + std::string(c.written)), std::string::npos) << text;
  }
}

// A kind is a "type" tag plus "config" content. Variants without settings accept a config that is
// absent or null, but not an empty map or list; in the array form the second element must be
// present even if null. The tag may also be a map with a single key, as in {"Reload":null}, though
// not in the array form. Names are case-sensitive here, so "navigate" is unknown although the
// older node form accepts it.
TEST(WorkflowValue, NodeKindForms) {
  struct Case {
    std::string kind;
    std::string_view error;
  };
  const Case cases[] = {
      {R"({"type":"Start"})", ""},
      {R"({"type":"Start","config":null})", ""},
      {R"(["Start",null])", ""},
      {R"({"type":{"Reload":null}})", ""},
      {R"({"type":"Start","config":{}})", "invalid type: map, expected unit variant NodeKind::Start"},
      {R"({"type":"Reload","config":[]})", "invalid type: sequence, expected unit variant NodeKind::Reload"},
      {R"(["Start"])", "invalid length 1, expected adjacently tagged enum NodeKind"},
      {"[]", "invalid length 0, expected adjacently tagged enum NodeKind"},
      {R"(["Start",null,1])", "invalid length 3, expected fewer elements in array"},
      {R"([{"Start":null},null])", "invalid type: map, expected variant identifier"},
      {"true", "invalid type: boolean `true`, expected adjacently tagged enum NodeKind"},
      {R"({"config":{}})", "missing field `type`"},
      {R"({"type":"Navigate"})", "missing field `config`"},
      {R"({"type":"Navigate","config":["u"]})", "invalid type: sequence, expected struct variant NodeKind::Navigate"},
      {R"({"type":"Hover","config":null})", "invalid type: null, expected struct variant NodeKind::Hover"},
      {R"({"type":"Condition","config":null})", "invalid type: null, expected struct ConditionConfig"},
      {R"({"type":"Wait","config":null})", "invalid type: null, expected string or map"},
      {R"({"type":7})", "invalid type: integer `7`, expected string or map"},
      {R"({"type":{}})", "invalid value: map, expected map with a single key"},
      {R"({"type":{"Start":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"type":"navigate","config":{}})",
       "unknown variant `navigate`, expected one of `Start`, `Navigate`, `Click`, `TypeText`, `Wait`, `Condition`, "
       "`Loop`, `Screenshot`, `Evaluate`, `Reload`, `Hover`, `Scroll`, `WorkflowCall`"},
      {R"({"type":"WorkflowCall","config":{"workflow_ref":["w","h",3]}})",
       "invalid length 3, expected 2 elements in sequence"},
      {R"({"type":"WorkflowCall","config":{"input_parameters":{}}})", "missing field `workflow_ref`"},
      {R"({"type":"WorkflowCall","config":{"workflow_ref":[]}})",
       "invalid length 0, expected struct WorkflowRef with 2 elements"},
      {R"({"type":"WorkflowCall","config":{"workflow_ref":"w"}})",
       "invalid type: string \"w\", expected struct WorkflowRef"},
      {R"({"type":"WorkflowCall","config":{"workflow_ref":{"workflow_id":"w"},"input_parameters":null}})",
       "invalid type: null, expected a map"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    auto w = read_both(wrap_node_kind(c.kind));
    if (c.error.empty()) {
      // Non-fatal, as nothing below depends on the result, so the remaining kinds are still tried.
      EXPECT_TRUE(w) << w.error().message;
    } else {
      ASSERT_FALSE(w);
      EXPECT_EQ(w.error().message, c.error);
    }
  }
}

TEST(WorkflowValue, SmallRecordFaults) {
  struct Case {
    std::string text;
    std::string_view error;
  };
  // These two prefixes are joined to a raw JSON array to form the member that wrap_workflow
  // expects.
  const std::string p = R"("parameters":)";
  const std::string e = R"("edges":)";
  // Puts one value in as the position of an otherwise valid node, so the error can only come from
  // the position; pol does the same for the policy.
  auto pos = [](std::string_view v) {
    return wrap_node(R"({"id":"n","kind":{"type":"Start"},"position":)" + std::string(v) + "}");
  };
  auto pol = [](std::string_view v) {
    return wrap_node(R"({"id":"n","kind":{"type":"Start"},"policy":)" + std::string(v) + "}");
  };
  // An empty record names its first required field in declaration order: "name" for a parameter,
  // "x" for a position, "id" for an edge. Integers are accepted as coordinates, which is why
  // {"x":1} gets as far as the missing y, but the reverse does not hold: 1500.0 is refused as a
  // timeout although it is whole. 4294967296 is one more than a u32 can hold. Flags and edge
  // conditions may be left out but not set to null.
  const Case cases[] = {
      {wrap_workflow(p + R"([{"name":"a","type":"t","label":"l","required":null}])"),
       "invalid type: null, expected a boolean"},
      {wrap_workflow(p + R"([{"name":"a","type":"t","label":"l","required":"yes"}])"),
       "invalid type: string \"yes\", expected a boolean"},
      {wrap_workflow(p + R"([{}])"), "missing field `name`"},
      {wrap_workflow(p + R"([["a","t"]])"), "invalid length 2, expected struct WorkflowParameter with 6 elements"},
      {wrap_workflow(p + R"([["a","t","l",null,null,false,1]])"), "invalid length 7, expected fewer elements in array"},
      {pos(R"({"x":"1","y":2})"), "invalid type: string \"1\", expected f64"},
      {pos(R"({"x":1})"), "missing field `y`"},
      {pos(R"({})"), "missing field `x`"},
      {pol(R"({"timeout_ms":-1})"), "invalid value: integer `-1`, expected u64"},
      {pol(R"({"max_retries":4294967296})"), "invalid value: integer `4294967296`, expected u32"},
      {pol(R"({"timeout_ms":1500.0})"), "invalid type: floating point `1500.0`, expected u64"},
      {pol(R"({"continue_on_error":null})"), "invalid type: null, expected a boolean"},
      {wrap_workflow(e + R"([{"id":"e","source":"a","target":"b","condition":null}])"),
       "invalid type: null, expected string or map"},
      {wrap_workflow(e + R"([{"id":"e","Source":"a","target":"b"}])"), "missing field `source`"},
      {wrap_workflow(e + R"([{}])"), "missing field `id`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto w = read_both(c.text);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().message, c.error);
  }
}

TEST(WorkflowValue, SmallRecordsDefaultsAndWrittenForms) {
  // Mixes object and array forms in one workflow, leaving out or nulling optional fields, to show
  // that all of them are written back in one full object form.
  auto w = read_both(wrap_workflow(
      R"("parameters":[["a","t","l"],{"name":"b","type":"t","label":"l","default_value":null},{"name":"c","type":"t","label":"l","default_value":{}}],)"
      R"("nodes":[{"id":"n","kind":{"type":"Start"},"position":{"x":120,"y":80},"policy":[]},{"id":"m","kind":{"type":"Reload"},"policy":{"timeout_ms":null}}],)"
      R"("edges":[{"id":"","source":"n","target":"m"},["e2","m","n","on_success"]])"));
  ASSERT_TRUE(w) << w.error().message;
  EXPECT_EQ(w->edges[0].condition, EdgeCondition::Always);
  // The input spells the condition on_success; the writer below uses OnSuccess, so the accepted
  // spelling is not preserved.
  EXPECT_EQ(w->edges[1].condition, EdgeCondition::OnSuccess);
  std::string text = serialize_workflow(*w);
  // A null default_value counts as none and is not written, while an empty map is a real default
  // and stays. The required flag is written even when the input left it out.
  EXPECT_NE(text.find(R"("parameters":[{"name":"a","type":"t","label":"l","required":false},)"
                      R"({"name":"b","type":"t","label":"l","required":false},)"
                      R"({"name":"c","type":"t","label":"l","default_value":{},"required":false}])"),
            std::string::npos)
      << text;
  // Coordinates given as the integers 120 and 80 come back as 120.0 and 80.0. The empty array is a
  // valid policy, in which only continue_on_error has something to write.
  EXPECT_NE(
      text.find(
          R"({"id":"n","position":{"x":120.0,"y":80.0},"policy":{"continue_on_error":false},"kind":{"type":"Start"}})"),
      std::string::npos)
      << text;
  // A null timeout is accepted and treated as unset. The position this node never had is written
  // out as zeros.
  EXPECT_NE(
      text.find(
          R"({"id":"m","position":{"x":0.0,"y":0.0},"policy":{"continue_on_error":false},"kind":{"type":"Reload"}})"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("edges":[{"id":"","source":"n","target":"m","condition":"Always"},)"
                      R"({"id":"e2","source":"m","target":"n","condition":"OnSuccess"}])"),
            std::string::npos)
      << text;
}

// Numbers that cannot be written as JSON must not get into a workflow, or it could not be
// read back after saving.
TEST(WorkflowValue, RefusesNonFiniteCoordinates) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Only width and scale vary; the other clip numbers are fixed and finite, so they cannot cause
  // the refusal.
  auto shot = [](double width, std::optional<double> scale) {
    return NodeKind{NodeKind::Screenshot{ScreenshotMode::Clip, ClipRegion{0, 0, width, 1, scale}, ImageFormat::Png}};
  };
  // The value writer turns a non-finite number into null, so the bad number is put in by hand.
  struct Case {
    std::string_view what;
    NodeKind kind;
    // Keys leading from the node's value down to the number; the last one names the entry that
    // gets overwritten.
    std::vector<std::string_view> path;
    double bad;
  };
  const Case cases[] = {
      {"position", {NodeKind::Start{}}, {"position", "x"}, inf},
      {"clip width", shot(1, std::nullopt), {"kind", "config", "clip", "width"}, nan},
      {"clip scale", shot(1, 1.0), {"kind", "config", "clip", "scale"}, -inf},
      {"scroll", {NodeKind::Scroll{std::nullopt, 1.0}}, {"kind", "config", "relative_y"}, inf},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json::Value node = node_to_value(WorkflowNode{StepId("n"), {}, {}, c.kind});
    // The unchanged node has to read first. This shows that the later failure comes from the
    // planted number and not from the node itself.
    ASSERT_TRUE(node_from_value(node));
    json::Value* at = &node;
    // Stops one key short, to end on the object that holds the number. For kind, config, clip,
    // width it takes three steps and ends on the clip. The condition adds to i rather than
    // subtracting from the unsigned size.
    for (std::size_t i = 0; i + 1 < c.path.size(); ++i) at = at->find(c.path[i]);
    ASSERT_NE(at, nullptr);
    // The pointer leads into node, so this changes the very value that is read next.
    at->set(std::string(c.path.back()), json::Value(c.bad));
    auto read = node_from_value(node);
    ASSERT_FALSE(read);
    // Matches only part of the message, so the text around it may differ between the four fields.
    EXPECT_NE(read.error().message.find("expected a finite f64"), std::string::npos) << read.error().message;
  }
}

TEST(WorkflowValue, GeneratedWorkflowsRoundTrip) {
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    WorkflowDefinition w = testing::generated_workflow(seed);
    // Goes straight from value to definition, without text. The second pass below also goes
    // through the writer and the parser, so a failure in that pass alone points to the text side.
    auto from_value = workflow_from_value(workflow_to_value(w));
    ASSERT_TRUE(from_value) << from_value.error().message;
    EXPECT_EQ(*from_value, w);
    auto from_text = workflow_from_value(parse_value(serialize_workflow(w)));
    ASSERT_TRUE(from_text) << from_text.error().message;
    EXPECT_EQ(*from_text, w);
  }
}

TEST(WorkflowValue, ValueKeysSortedCompactKeysInDeclarationOrder) {
  // The generated workflow must have at least two nodes, because nodes[1] is used below.
  WorkflowDefinition w = testing::generated_workflow(7, 13);
  std::string printed = json::write_compact(workflow_to_value(w));
  std::string compact = serialize_workflow(w);
  // Each search starts where the previous key was found, so the keys must appear in the given
  // order, with other text allowed between them. Starting on the last match rather than after it
  // is fine as long as neighbouring keys differ.
  auto order = [](const std::string& text, std::initializer_list<std::string_view> keys) {
    std::size_t at = 0;
    for (auto k : keys) {
      std::size_t next = text.find("\"" + std::string(k) + "\":", at);
      if (next == std::string::npos) return false;
      at = next;
    }
    return true;
  };
  EXPECT_TRUE(order(printed, {"author", "checksum", "created_at", "description", "edges", "id", "name", "nodes",
                              "parameters", "schema_version", "updated_at", "variables"}));
  EXPECT_TRUE(order(compact, {"schema_version", "id", "name", "description", "author", "created_at", "updated_at",
                              "checksum", "parameters", "variables", "nodes", "edges"}));
  // rfind with position 0 can match only at the very start, so this pins the first key, which the
  // order check alone does not.
  EXPECT_EQ(compact.rfind("{\"schema_version\":", 0), 0u);
  EXPECT_EQ(printed.rfind("{\"author\":", 0), 0u);
  // A node: declaration order in text, sorted in a value.
  std::string node_text;
  append_node(node_text, w.nodes[1]);
  EXPECT_TRUE(order(node_text, {"id", "position", "policy", "kind"})) << node_text;
  // The same node gives two orders: "kind" is last in the text but second in the value, where keys
  // are sorted.
  EXPECT_TRUE(order(json::write_compact(node_to_value(w.nodes[1])), {"id", "kind", "policy", "position"}));
}

TEST(WorkflowValue, Summary) {
  // Only three fields are set, to show that the unset ones still appear as empty strings and that
  // the summary has just these five keys, with no id, nodes or checksum.
  WorkflowDefinition w;
  w.name = "N";
  w.author = "A";
  w.updated_at = "U";
  EXPECT_EQ(json::write_compact(summary_to_value(WorkflowSummary::of(w))),
            R"({"author":"A","created_at":"","description":"","name":"N","updated_at":"U"})");
}

}  // namespace
}  // namespace brindlecrest::proto::codec
