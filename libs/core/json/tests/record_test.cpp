/*
 * Reads records from three sources, a value tree, held content and raw text, and pins the exact
 * message each gives. A value has sorted keys and no repeats, content keeps order and repeats, and
 * text is consumed as it is read, so one input can pass in one form and fail in another. The
 * helper check runs a table of cases through all three. Later tests write records as compact text,
 * pretty text or a value, read them back and look at the metadata. The record types come from
 * toy_records.hpp, and their field order, names and aliases show up in the expected strings here.
 */
#include "core/json/record.hpp"

#include "toy_records.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace brindlecrest::core::json {
namespace {

// Expected outcome per input: "" reads fine, "=" is the same as the value input's, anything
// else is the exact message (text errors also carry a position, checked separately).
struct Case {
  std::string text;
  std::string value;
  // With both defaults in place, a case of two strings says that all three readers agree.
  std::string content = "=";
  // "=" here falls back to value and not to content, so a case where content and text share a
  // message of their own has to state it twice.
  std::string text_msg = "=";
};

// Keeps the message alone and drops the position, so results from text can be compared with those
// from trees, which have none to show.
template <class R>
std::string outcome(const R& r) {
  return r ? std::string() : r.error().message;
}

// T cannot be deduced and must be named by the caller. A failed ASSERT in here leaves check and
// skips the rest of its table, but the calling test goes on.
template <class T>
void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto value = parse(c.text);
    auto content = parse_content(c.text);
    // The cases must be well-formed JSON within the default limits, since both trees are built
    // before any record is read. Malformed text is tested in TextErrorsCarryPositions, which does
    // not use check.
    ASSERT_TRUE(value.has_value() && content.has_value());
    EXPECT_EQ(outcome(from_value<T>(*value)), c.value) << "value";
    EXPECT_EQ(outcome(from_content<T>(*content)), c.content == "=" ? c.value : c.content) << "content";
    auto text = from_text<T>(c.text);
    EXPECT_EQ(outcome(text), c.text_msg == "=" ? c.value : c.text_msg) << "text";
    if (!text) {
      // Errors about the record itself, such as a missing field, must carry a position too, not
      // just syntax errors.
      EXPECT_TRUE(text.error().has_position());
    }
  }
}

// Key names match exactly: "ID" and "Source" are unknown keys and are ignored with whatever they
// hold, while "from" is an alias of source. When several fields are missing, the first in
// declaration order is named, so {} reports id. A repeat is noticed even if the first occurrence
// was null, as the condition case shows; testing whether the optional is filled would not be
// enough.
TEST(RecordReader, KeyAndArrayForms) {
  // In the array form the elements follow declaration order. The trailing optional may be left
  // out, so three or four elements pass, and two do not. With five, the trees know the full length
  // and report it, whereas text has read its four fields and finds something other than the
  // closing bracket, hence "trailing characters".
  check<toy::Edge>({
      {R"({"id":"e","source":"a","target":"b"})", ""},
      {R"({"id":"e","from":"a","target":"b","ID":5,"Source":[[[1]]]})", ""},
      {"5", "invalid type: integer `5`, expected struct WorkflowEdge"},
      {"null", "invalid type: null, expected struct WorkflowEdge"},
      {R"({"id":"e","source":"a"})", "missing field `target`"},
      {R"({})", "missing field `id`"},
      {R"({"id":"e","source":"a","target":null})", "invalid type: null, expected a string"},
      // A wrong kind wins over a missing key; on a value the key that sorts first is reported.
      {R"({"target":true,"id":1})", "invalid type: integer `1`, expected a string",
       "invalid type: boolean `true`, expected a string", "invalid type: boolean `true`, expected a string"},
      // A value keeps the last of repeated keys; content and text see the repetition.
      {R"({"id":"e","id":"f","source":"a","target":"b"})", "", "duplicate field `id`", "duplicate field `id`"},
      {R"({"condition":null,"condition":"x","id":"f","source":"a","target":"b"})", "", "duplicate field `condition`",
       "duplicate field `condition`"},
      {R"(["e","a","b"])", ""},
      {R"(["e","a","b",null])", ""},
      {R"(["e","a"])", "invalid length 2, expected struct WorkflowEdge with 4 elements"},
      {R"([])", "invalid length 0, expected struct WorkflowEdge with 4 elements"},
      {R"(["e","a","b",null,1])", "invalid length 5, expected fewer elements in array",
       "invalid length 5, expected 4 elements in sequence", "trailing characters"},
  });
}

// A number of the wrong kind is an invalid type, and one of the right kind but out of range is an
// invalid value. Integer fields refuse 3.0 and 1e0 although both are whole. 18446744073709551616
// is one past the unsigned 64-bit range, so it is parsed as floating point and fails by type,
// while 4294967296 is still an integer and fails u32 by range. The floating point field ratio does
// take the integer 1. Each case gives a few fields at most, so the others must have defaults.
TEST(RecordReader, FieldKinds) {
  check<toy::Kinds>({
      {R"({"small":4294967295,"big":18446744073709551615,"offset":-2147483648,"ratio":1,"scale":1e40})", ""},
      {R"({"small":3.0})", "invalid type: floating point `3.0`, expected u32"},
      {R"({"small":1e0})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"small":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"big":-0})", "invalid type: floating point `-0.0`, expected u64"},
      {R"({"small":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"small":"1"})", "invalid type: string \"1\", expected u32"},
      {R"({"big":18446744073709551616})", "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {R"({"offset":2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"offset":-2147483649})", "invalid value: integer `-2147483649`, expected i32"},
      {R"({"ratio":"1"})", "invalid type: string \"1\", expected f64"},
      {R"({"scale":true})", "invalid type: boolean `true`, expected f32"},
      {R"({"on":null})", "invalid type: null, expected a boolean"},
      {R"({"on":0})", "invalid type: integer `0`, expected a boolean"},
      {R"({"tags":"x"})", "invalid type: string \"x\", expected a sequence"},
      {R"({"tags":["a",2]})", "invalid type: integer `2`, expected a string"},
      {R"({"caps":[]})", "invalid type: sequence, expected a map"},
      {R"({"caps":{"a":1,"a":-1}})", "invalid value: integer `-1`, expected u64"},
      {R"({"extra":null,"any":null})", ""},
      {R"({"port":65536})", "invalid value: integer `65536`, expected u16"},
  });
  auto k = from_text<toy::Kinds>(R"({"ratio":1,"scale":1e40,"caps":{"a":1,"a":2},"any":{"b":1,"a":[5.0,5]}})");
  ASSERT_TRUE(k.has_value());
  EXPECT_EQ(k->ratio, 1.0);
  // The field's type decides the notation: ratio was read from the integer 1 and is written as
  // 1.0.
  EXPECT_NE(write_text(*k).find(R"("ratio":1.0,)"), std::string::npos);
  EXPECT_TRUE(std::isinf(k->scale));  // beyond the 32-bit range
  // Repeated keys in a map field are no error in any source, unlike repeated record fields; the
  // last entry wins.
  EXPECT_EQ(k->caps.at("a"), 2u);
  // A free value sorts its keys like any value, and 5.0 and 5 stay different numbers inside it.
  EXPECT_EQ(write_compact(k->any), R"({"a":[5.0,5],"b":1})");
  EXPECT_FALSE(k->extra.has_value());
}

// The unknown key is what gets reported in the second case, although b is missing as well. The
// message lists the accepted names.
TEST(RecordReader, RecordsThatRefuseUnknownKeysAndTheArrayForm) {
  check<toy::Strict>({
      {R"({"a":1,"b":2})", ""},
      {R"({"a":1,"zz":2})", "unknown field `zz`, expected `a` or `b`"},
      {R"([1,2])", "invalid type: sequence, expected struct Strict"},
  });
}

// A variant is either a bare string or an object with exactly one key. Matching is exact, so "left
// " with a space fails, and the message lists aliases among the names. The sources differ in
// strictness: for a unit variant, content accepts {} as well as null, and for a struct variant,
// content and text accept the array form that a value refuses. When the shape is neither string
// nor single-key object, text gives just "expected value".
TEST(RecordReader, ExternallyTaggedEnumerations) {
  check<toy::Node>({
      {R"({"id":"n","kind":["Start",null],"button":"LEFT"})", ""},
      {R"({"id":"n","kind":["Start",null],"button":{"right":null}})", ""},
      {R"({"id":"n","kind":["Start",null],"button":"Up"})",
       "unknown variant `Up`, expected one of `LEFT`, `Left`, `left`, `MIDDLE`, `Middle`, `middle`, `RIGHT`, "
       "`Right`, `right`"},
      {R"({"id":"n","kind":["Start",null],"button":"left "})",
       "unknown variant `left `, expected one of `LEFT`, `Left`, `left`, `MIDDLE`, `Middle`, `middle`, `RIGHT`, "
       "`Right`, `right`"},
      {R"({"id":"n","kind":["Start",null],"button":{"Left":{}}})", "invalid type: map, expected unit", ""},
      {R"({"id":"n","kind":["Start",null],"button":{}})", "invalid value: map, expected map with a single key", "=",
       "expected value"},
      {R"({"id":"n","kind":["Start",null],"button":{"Left":null,"Right":null}})",
       "invalid value: map, expected map with a single key", "=", "expected value"},
      {R"({"id":"n","kind":["Start",null],"button":3})", "invalid type: integer `3`, expected string or map", "=",
       "expected value"},
      {R"({"id":"n","kind":["Start",null],"wait":"Immediate"})", ""},
      {R"({"id":"n","kind":["Start",null],"wait":{"Immediate":null}})", ""},
      {R"({"id":"n","kind":["Start",null],"wait":{"Immediate":5}})", "invalid type: integer `5`, expected unit"},
      {R"({"id":"n","kind":["Start",null],"wait":"Duration"})", "invalid type: unit variant, expected struct variant"},
      {R"({"id":"n","kind":["Start",null],"wait":"Label"})", "invalid type: unit variant, expected newtype variant"},
      {R"({"id":"n","kind":["Start",null],"wait":{"Label":"x"}})", ""},
      {R"({"id":"n","kind":["Start",null],"wait":{"Label":1}})", "invalid type: integer `1`, expected a string"},
      {R"({"id":"n","kind":["Start",null],"wait":{"Soon":null}})",
       "unknown variant `Soon`, expected one of `Immediate`, `Duration`, `Label`"},
      {R"({"id":"n","kind":["Start",null],"wait":{"Duration":{"duration_ms":5}}})", ""},
      {R"({"id":"n","kind":["Start",null],"wait":{"Duration":{}}})", "missing field `duration_ms`"},
      {R"({"id":"n","kind":["Start",null],"wait":{"Duration":[500]}})",
       "invalid type: sequence, expected struct variant", "", ""},
      {R"({"id":"n","kind":["Start",null],"wait":{"Duration":[]}})", "invalid type: sequence, expected struct variant",
       "invalid length 0, expected struct variant WaitKind::Duration with 1 element",
       "invalid length 0, expected struct variant WaitKind::Duration with 1 element"},
      {R"({"id":"n","kind":["Start",null],"wait":{"Duration":[1,2]}})",
       "invalid type: sequence, expected struct variant", "invalid length 2, expected 1 element in sequence",
       "trailing characters"},
      {R"({"id":"n","kind":["Start",null],"wait":{"Duration":null}})", "invalid type: null, expected struct variant",
       "=", "invalid type: null, expected struct variant WaitKind::Duration"},
  });
}

// The tag is under type and the data under config; other keys are ignored. A unit variant allows
// config to be absent or null, and the tag may itself be written as {"Start":null}. The array form
// needs exactly two elements, so ["Start"] fails where {"type":"Start"} passes. In that form
// content also takes the variant's index: 0 is Start, and 7 is refused because the range counts
// the three variants, not their four names.
TEST(RecordReader, AdjacentlyTaggedEnumerations) {
  // In text the order of the two keys matters. With type first, config is read directly and
  // {"Immediate":{}} is refused as a unit. With config first it is held until the tag is known,
  // and then the more lenient rules of content let the same data pass.
  check<toy::Node>({
      {R"({"id":"n","kind":{"type":"Start"}})", ""},
      {R"({"id":"n","kind":{"type":"begin","config":null,"other":[1]}})", ""},
      {R"({"id":"n","kind":{"type":{"Start":null}}})", ""},
      {R"({"id":"n","kind":{"type":"Start","config":{}}})", "invalid type: map, expected unit variant NodeKind::Start"},
      {R"({"id":"n","kind":{"config":{}}})", "missing field `type`"},
      {R"({"id":"n","kind":{}})", "missing field `type`"},
      {R"({"id":"n","kind":{"type":"Call"}})", "missing field `config`"},
      {R"({"id":"n","kind":{"type":"Nope"}})",
       "unknown variant `Nope`, expected one of `Start`, `begin`, `Wait`, `Call`"},
      {R"({"id":"n","kind":{"type":"Call","config":{"workflow_id":"w"}}})", ""},
      {R"({"id":"n","kind":{"type":"Call","config":["w"]}})",
       "invalid type: sequence, expected struct variant NodeKind::Call"},
      {R"({"id":"n","kind":{"type":"Call","config":null}})",
       "invalid type: null, expected struct variant NodeKind::Call"},
      {R"({"id":"n","kind":{"type":"Call","type":"Start"}})", "", "duplicate field `type`", "duplicate field `type`"},
      {R"({"id":"n","kind":{"config":null,"type":"Start","config":null}})", "", "duplicate field `config`",
       "duplicate field `config`"},
      {R"({"id":"n","kind":["Wait",{"Duration":{"duration_ms":5}}]})", ""},
      {R"({"id":"n","kind":[]})", "invalid length 0, expected adjacently tagged enum NodeKind"},
      {R"({"id":"n","kind":["Start"]})", "invalid length 1, expected adjacently tagged enum NodeKind"},
      {R"({"id":"n","kind":[0,null]})", "invalid type: integer `0`, expected variant identifier", "",
       "invalid type: integer `0`, expected variant identifier"},
      {R"({"id":"n","kind":[7,null]})", "invalid type: integer `7`, expected variant identifier",
       "invalid value: integer `7`, expected variant index 0 <= i < 3",
       "invalid type: integer `7`, expected variant identifier"},
      {R"({"id":"n","kind":[{"Start":null},null]})", "invalid type: map, expected variant identifier"},
      {R"({"id":"n","kind":["Start",null,1]})", "invalid length 3, expected fewer elements in array",
       "invalid length 3, expected 2 elements in sequence", "trailing characters"},
      {R"({"id":"n","kind":"Start"})", "invalid type: string \"Start\", expected adjacently tagged enum NodeKind"},
      // Content before its tag is held, and held content accepts a struct variant's array form.
      // Read from a value the content always sorts first, so it always goes the held way.
      {R"({"id":"n","kind":{"config":{"Duration":[5]},"type":"Wait"}})", ""},
      {R"({"id":"n","kind":{"type":"Wait","config":{"Duration":[5,6]}}})",
       "invalid length 2, expected 1 element in sequence", "=", "trailing characters"},
      {R"({"id":"n","kind":{"config":{"Duration":[5,6]},"type":"Wait"}})",
       "invalid length 2, expected 1 element in sequence"},
      {R"({"id":"n","kind":{"config":{"Immediate":{}},"type":"Wait"}})", ""},
      {R"({"id":"n","kind":{"type":"Wait","config":{"Immediate":{}}}})", "", "=", "invalid type: map, expected unit"},
  });
}

// Without a tag, the data's shape has to pick the form. If none fits, one general message replaces
// the reasons of the single forms, so {"x":1} does not tell which field was missing. A null input
// is simply an absent optional, so the first case fails on kind alone.
TEST(RecordReader, UntaggedEnumerations) {
  check<toy::Node>({
      {R"({"id":"n","kind":"x","input":null})", "invalid type: string \"x\", expected adjacently tagged enum NodeKind"},
      {R"({"id":"n","kind":["Start",null],"input":{"u":1,"v":2.5}})", ""},
      {R"({"id":"n","kind":["Start",null],"input":["e","a","b"]})", ""},
      {R"({"id":"n","kind":["Start",null],"input":{"x":1}})",
       "data did not match any variant of untagged enum StepInput"},
  });
  auto n = from_text<toy::Node>(R"({"id":"n","kind":["Start",null],"input":{"u":1,"v":2.5}})");
  ASSERT_TRUE(n.has_value());
  // Checked before std::get, which throws if the variant holds another alternative. 2.5 is exact
  // in 32 bits, so the comparison below needs no tolerance.
  ASSERT_TRUE(n->input && std::holds_alternative<toy::Point>(*n->input));
  EXPECT_EQ(std::get<toy::Point>(*n->input).v, 2.5f);
}

// The tag lies among the variant's own fields and may come at any place, even last. Unknown keys
// are ignored also for the variant without fields. A sequence is refused as a whole here; the next
// test has a type that accepts one.
TEST(RecordReader, InternallyTaggedEnumerations) {
  check<toy::Event>({
      {R"({"event":"app_started"})", ""},
      {R"({"x":[1],"event":"app_started"})", ""},
      {R"({"count":12,"source":"import","event":"profiles_created"})", ""},
      {R"({"source":"import","event":"profiles_created"})", "missing field `count`"},
      {R"({"count":1})", "missing field `event`"},
      {R"({"event":"App_started"})", "unknown variant `App_started`, expected `app_started` or `profiles_created`"},
      {R"({"event":5})", "invalid type: integer `5`, expected variant identifier"},
      {R"({"event":"profiles_created","count":-1,"source":"s"})", "invalid value: integer `-1`, expected u32"},
      // A value keeps the last of repeated keys; content and text see the repetition.
      {R"({"event":"nope","event":"app_started"})", "", "duplicate field `event`", "duplicate field `event`"},
      {R"(["app_started"])", "invalid type: sequence, expected internally tagged enum TelemetryEvent"},
  });
  for (const toy::Event& e : {toy::Event(toy::AppStarted{}), toy::Event(toy::ProfilesCreated{"import", 12})}) {
    std::string text = write_text(e);
    SCOPED_TRACE(text);
    // Going through text and through a value covers both orders: text has the tag first, while in
    // a value it lands where sorting puts it.
    EXPECT_EQ(from_text<toy::Event>(text).value(), e);
    EXPECT_EQ(from_value<toy::Event>(write_value(e)).value(), e);
  }
  EXPECT_EQ(write_text(toy::Event(toy::AppStarted{})), R"({"event":"app_started"})");
  EXPECT_EQ(write_text(toy::Event(toy::ProfilesCreated{"import", 12})),
            R"({"event":"profiles_created","source":"import","count":12})");
  // Sorted, the tag event falls between count and source, so the reader must find it in the
  // middle.
  EXPECT_EQ(write_compact(write_value(toy::Event(toy::ProfilesCreated{"import", 12}))),
            R"({"count":12,"event":"profiles_created","source":"import"})");
}

// The array form starts with the tag, and the fields follow in declaration order. The lengths in
// the messages are counted differently: a struct variant counts what comes after the tag, so
// ["profiles_created","import"] has length 1, whereas a unit variant counts the tag too, so
// ["app_started",null] has length 2.
TEST(RecordReader, InternallyTaggedEnumerationsWithAnArrayForm) {
  check<toy::Listed>({
      {R"(["app_started"])", ""},
      {R"(["stopped"])", ""},
      {R"(["profiles_created","import",12])", ""},
      {R"({"event":"profiles_created","count":12,"source":"import"})", ""},
      {R"(["profiles_created","import"])",
       "invalid length 1, expected struct variant ListedEvent::profiles_created with 2 elements"},
      // Text is read through held content, as every internally tagged input is.
      {R"(["profiles_created","import",12,true])", "invalid length 3, expected fewer elements in array",
       "invalid length 3, expected 2 elements in sequence", "invalid length 3, expected 2 elements in sequence"},
      {R"(["app_started",null])", "invalid length 2, expected fewer elements in array",
       "invalid length 2, expected 1 element in sequence", "invalid length 2, expected 1 element in sequence"},
      {R"([])", "invalid length 0, expected internally tagged enum ListedEvent"},
      {R"([1])", "invalid type: integer `1`, expected variant identifier"},
      {R"(["nope"])", "unknown variant `nope`, expected one of `app_started`, `profiles_created`, `stopped`"},
  });
  toy::Listed e{toy::ProfilesCreated{"clone", 3}};
  // The array form is for reading; writing gives the object form, tag first.
  EXPECT_EQ(write_text(e), R"({"event":"profiles_created","source":"clone","count":3})");
  EXPECT_EQ(from_text<toy::Listed>(write_text(e)).value(), e);
}

// A key for a write-only field is passed over like an unknown one, so even a string under
// has_secret does no harm. The array form has two places, user and the optional secret, and a
// third element is one too many.
TEST(RecordReader, WriteOnlyFieldsAreNeitherReadNorCountedInTheArrayForm) {
  check<toy::Masked>({
      {R"({"user":"u","has_secret":"not even a boolean"})", ""},
      {R"(["u"])", ""},
      {R"(["u",null])", ""},
      {R"(["u",null,true])", "invalid length 3, expected fewer elements in array",
       "invalid length 3, expected 2 elements in sequence", "trailing characters"},
      {R"([])", "invalid length 0, expected struct Masked with 2 elements"},
  });
  auto read = from_text<toy::Masked>(R"({"user":"u","secret":"s","has_secret":false})");
  ASSERT_TRUE(read.has_value());
  EXPECT_FALSE(read->has_secret);
  // On output the field takes its normal place in declaration order, so what is written holds a
  // key that reading back ignores.
  EXPECT_EQ(write_text(toy::Masked{"u", "x", true}), R"({"user":"u","secret":"x","has_secret":true})");
  // The metadata still lists the field, at its own index and marked, so code that walks the fields
  // must check the flag itself.
  EXPECT_TRUE(describe<toy::Masked>().fields[2].write_only);
}

// from_read_order takes content but judges it like a value: five elements give the "fewer elements
// in array" wording, not the one from_content uses. The difference from from_value is that
// repeated keys are still visible and refused.
TEST(RecordReader, ReadOrderContentIsReadByTheRulesOfAValue) {
  struct C {
    const char* text;
    const char* message;
  } cases[] = {
      // The repeat that a value would hide.
      {R"({"id":"e","id":"f","source":"a","target":"b"})", "duplicate field `id`"},
      {R"(["e","a","b",null,1])", "invalid length 5, expected fewer elements in array"},
      {R"({"id":"e","source":"a","target":"b"})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(outcome(from_read_order<toy::Edge>(parse_content(c.text).value())), c.message);
  }
  // A unit variant takes null only, as from a value.
  auto unit =
      from_read_order<toy::Node>(parse_content(R"({"id":"n","kind":["Start",null],"button":{"Left":{}}})").value());
  // from_content accepts this same {} for a unit variant, as the externally tagged cases show, so
  // swapping the two functions would change what is let through.
  ASSERT_FALSE(unit.has_value());
  EXPECT_EQ(unit.error().message, "invalid type: map, expected unit");
}

// A missing field is known once the object closes, so it points at the closing brace. A repeated
// key points at the colon after its second occurrence, column 15, before its value is read. A
// wrong type points at the value, and an extra array element at that element, column 19.
TEST(RecordReader, TextErrorsCarryPositions) {
  struct PosCase {
    const char* text;
    const char* display;
  } cases[] = {
      {"{\"id\":\"e\",\n \"source\":\"a\"\n}", "missing field `target` at line 3 column 1"},
      {"{\"id\":\"e\",\"id\":\"f\"}", "duplicate field `id` at line 1 column 15"},
      {"{\"id\":\"e\",\"source\":7}", "invalid type: integer `7`, expected a string at line 1 column 20"},
      {"[\"e\",\"a\",\"b\",null,1]", "trailing characters at line 1 column 19"},
      {"{\"id\":\"e\",\"source\":\"a\",\"target\":\"b\"} x", "trailing characters at line 1 column 38"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = from_text<toy::Edge>(c.text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), c.display);
  }
}

// An unknown key is skipped without a depth limit, so 5000 brackets under junk pass. The field any
// keeps its data as a tree, so there each level counts.
TEST(RecordReader, NestingLimitAppliesToRecordsButNotSkippedKeys) {
  std::string skipped = "{\"id\":\"e\",\"source\":\"a\",\"target\":\"b\",\"junk\":" + std::string(5000, '[') +
                        std::string(5000, ']') + "}";
  EXPECT_TRUE(from_text<toy::Edge>(skipped).has_value());
  // 126 levels of free value inside the record's own object: 127 in all.
  auto any = [](std::size_t depth) { return "{\"any\":" + std::string(depth, '[') + std::string(depth, ']') + "}"; };
  EXPECT_TRUE(from_text<toy::Kinds>(any(126)).has_value());
  // One more bracket makes 128 levels together with the record's own object.
  auto deep = from_text<toy::Kinds>(any(127));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().message, "recursion limit exceeded");
}

// Shared by several writer tests, whose literals must change along with it. The id mixes quotes, a
// tab, a slash and a non-ASCII letter, and the two edges show the optional condition both absent
// and set.
toy::Node sample_node() {
  toy::Node n;
  n.id = "step \"1\"\t/é";
  n.kind = toy::Call{"wf", 3};
  n.button = toy::Button::Right;
  n.wait = toy::WaitKind{toy::Duration{250}};
  n.edges = {{"e1", "a", "b", std::nullopt}, {"e2", "b", "c", "ok"}};
  // Neither number is exact in 32 bits, which makes the two ways of writing floats visible: 0.1 in
  // text and 0.10000000149011612 in a value.
  n.input = toy::StepInput{toy::Point{0.1f, 1e-7f}};
  return n;
}

TEST(RecordWriter, CompactTextInDeclarationOrder) {
  // Quotes and the tab are escaped, the slash and the é are not. The edges are written under
  // source, whatever alias they could have been read from, and the first one has no condition key
  // at all.
  EXPECT_EQ(write_text(sample_node()),
            R"({"id":"step \"1\"\t/é","kind":{"type":"Call","config":{"workflow_id":"wf","depth":3}},)"
            R"("button":"Right","wait":{"Duration":{"duration_ms":250}},)"
            R"("edges":[{"id":"e1","source":"a","target":"b"},{"id":"e2","source":"b","target":"c","condition":"ok"}],)"
            R"("input":{"u":0.1,"v":1e-7}})");
  toy::Node unit;
  unit.id = "u";
  unit.kind = toy::Start{};
  // Absent optionals: left out where marked, else null; a unit variant writes its tag alone.
  EXPECT_EQ(write_text(unit), R"({"id":"u","kind":{"type":"Start"},"button":"Left","edges":[],"input":null})");
  // The same WaitKind type appears twice, in its own tagging each time: as a bare string under
  // wait, and inside config as the data of kind's Wait variant.
  toy::Node wait = unit;
  wait.wait = toy::WaitKind{toy::Immediate{}};
  wait.kind = toy::Wait{toy::Label{"x"}};
  EXPECT_EQ(
      write_text(wait),
      R"({"id":"u","kind":{"type":"Wait","config":{"Label":"x"}},"button":"Left","wait":"Immediate","edges":[],"input":null})");
}

TEST(RecordWriter, ValueOutputSortsKeysAndWidensFloats) {
  // A value stores floating point as a double, so the 32-bit 0.1 is widened and shows its extra
  // digits. The text writer formats the 32-bit number itself and needs just 0.1.
  Value v = write_value(sample_node());
  EXPECT_EQ(
      write_compact(v),
      R"({"button":"Right","edges":[{"id":"e1","source":"a","target":"b"},{"condition":"ok","id":"e2","source":"b","target":"c"}],)"
      R"("id":"step \"1\"\t/é","input":{"u":0.10000000149011612,"v":1.0000000116860974e-7},)"
      R"("kind":{"config":{"depth":3,"workflow_id":"wf"},"type":"Call"},"wait":{"Duration":{"duration_ms":250}}})");
  toy::Kinds k;
  // NaN turns into null on both paths, in the value as well as in text.
  k.ratio = std::nan("");
  EXPECT_TRUE(write_value(k).find("ratio")->is_null());
  EXPECT_NE(write_text(k).find("\"ratio\":null"), std::string::npos);
}

TEST(RecordWriter, RoundTripsThroughEveryWriter) {
  // Comparing with == works because the sample has no NaN, which would be written as null and is
  // not equal even to itself.
  toy::Node n = sample_node();
  auto from_compact = from_text<toy::Node>(write_text(n));
  ASSERT_TRUE(from_compact.has_value()) << from_compact.error().display();
  EXPECT_EQ(*from_compact, n);
  auto from_pretty = from_text<toy::Node>(write_pretty_text(n));
  ASSERT_TRUE(from_pretty.has_value()) << from_pretty.error().display();
  EXPECT_EQ(*from_pretty, n);
  // The widened doubles narrow back to the very same 32-bit floats, so nothing is lost on this
  // path either.
  auto from_val = from_value<toy::Node>(write_value(n));
  ASSERT_TRUE(from_val.has_value()) << from_val.error().display();
  EXPECT_EQ(*from_val, n);
  // Starts from a value, so the content is in sorted order and config comes before type; the
  // reader has to hold it until the tag is known.
  auto from_held = from_content<toy::Node>(to_content(write_value(n)));
  ASSERT_TRUE(from_held.has_value()) << from_held.error().display();
  EXPECT_EQ(*from_held, n);
}

// Indentation is two spaces per level, an empty array stays on one line as [], and the text ends
// without a newline. Fields are left out or written as null just as in compact text.
TEST(RecordWriter, PrettyLayout) {
  toy::Edge e{"e", "a", "b", std::nullopt};
  EXPECT_EQ(write_pretty_text(e), "{\n  \"id\": \"e\",\n  \"source\": \"a\",\n  \"target\": \"b\"\n}");
  toy::Node unit;
  unit.kind = toy::Start{};
  EXPECT_EQ(write_pretty_text(unit),
            "{\n  \"id\": \"\",\n  \"kind\": {\n    \"type\": \"Start\"\n  },\n  \"button\": \"Left\",\n"
            "  \"edges\": [],\n  \"input\": null\n}");
}

// Fields and variants are indexed in declaration order, so moving a member in the record type
// breaks these checks.
TEST(RecordMetadata, DescribesFieldsAndVariants) {
  RecordInfo info = describe<toy::Edge>();
  EXPECT_EQ(info.name, "WorkflowEdge");
  EXPECT_EQ(info.doc, " A link between two steps.");
  ASSERT_EQ(info.fields.size(), 4u);
  // Documentation text is kept as it stands, with its leading space; trimming is left to whoever
  // displays it.
  EXPECT_EQ(info.fields[0].doc, " Edge identifier.");
  EXPECT_EQ(info.module, "toy::graph");
  EXPECT_EQ(info.fields[0].name, "id");
  // The name given here is not the JSON key: this field is read and written as source. Code that
  // needs the key must not take it from name.
  EXPECT_EQ(info.fields[1].name, "from_step");
  EXPECT_EQ(info.fields[1].aliases, std::vector<std::string_view>{"from"});
  EXPECT_EQ(info.fields[3].type, "string | null");
  EXPECT_EQ(info.fields[3].presence, Presence::Optional);
  // This flag is what leaves the key out of the text; an optional without it is written as null,
  // as input is for a node.
  EXPECT_TRUE(info.fields[3].omit_when_absent);
  RecordInfo node = describe<toy::Node>();
  EXPECT_EQ(node.fields[1].type, "NodeKind");
  // Types are given by the record's described name, WorkflowEdge, not by the C++ name Edge, with
  // [] for a list and "| null" for an optional.
  EXPECT_EQ(node.fields[4].type, "WorkflowEdge[]");
  EnumInfo kind = describe_enum<toy::NodeKind>();
  EXPECT_EQ(kind.layout.tag, "type");
  // An alias belongs to its variant and is not counted as another one, so begin leaves the number
  // at three.
  ASSERT_EQ(kind.variants.size(), 3u);
  EXPECT_EQ(kind.variants[0].aliases, std::vector<std::string_view>{"begin"});
  EXPECT_EQ(kind.variants[1].type, "WaitKind");
  EXPECT_EQ(kind.variants[2].shape, Shape::Struct);
  // Nine spellings are accepted when reading a button, but they are names of three variants.
  EXPECT_EQ(describe_enum<toy::Button>().variants.size(), 3u);
}

}  // namespace
}  // namespace brindlecrest::core::json
