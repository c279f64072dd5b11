/*
 * Tests whole workflow documents: the exact written text, the faults and limits of reading, and
 * agreement between the ways in and out. Small documents are assembled with wrap and wrap_kind;
 * large ones come from generated_workflow under fixed seeds, so a failing seed can be run again.
 * Where both readers are tested, one document goes through each and the records or messages are
 * compared. Inputs on which the readers differ are kept apart, in
 * KnownDifferencesFromTheValueReader, because the agreement test would fail on them.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/json/value.hpp"
#include "proto/codec/package_json.hpp"
#include "proto/codec/workflow_json.hpp"
#include "proto/codec/workflow_text.hpp"
#include "workflow_gen_support.hpp"

namespace brindlecrest::proto::codec {
namespace {

namespace json = core::json;

// `inner` is pasted after the id and a comma, so it must hold at least one member and no leading
// comma: `"name":null` gives `{"id":"w","name":null}`.
std::string wrap(std::string_view inner) { return "{\"id\":\"w\"," + std::string(inner) + "}"; }
// Puts one node `n` around the kind. The key order inside the kind is passed on untouched, which
// lets callers choose between the direct and the held way of reading a config.
std::string wrap_kind(std::string_view kind) {
  return wrap("\"nodes\":[{\"id\":\"n\",\"kind\":" + std::string(kind) + "}]");
}

TEST(WorkflowText, MinimalDocumentCompactAndPretty) {
  // Only the id is given, and the document is surrounded by the four characters JSON allows as
  // blanks. The other fields take defaults, 2 for the version, and are written even when empty.
  auto w = workflow_from_json(" \n\t{\"id\":\"w1\"}\r\n ");
  ASSERT_TRUE(w) << w.error().display();
  EXPECT_EQ(
      serialize_workflow(*w),
      R"({"schema_version":2,"id":"w1","name":"","description":"","author":"","created_at":"","updated_at":"","checksum":"","parameters":[],"variables":{},"nodes":[],"edges":[]})");
  // Empty arrays and objects stay on one line, and no newline follows the last brace.
  EXPECT_EQ(workflow_to_json_pretty(*w),
            "{\n"
            "  \"schema_version\": 2,\n"
            "  \"id\": \"w1\",\n"
            "  \"name\": \"\",\n"
            "  \"description\": \"\",\n"
            "  \"author\": \"\",\n"
            "  \"created_at\": \"\",\n"
            "  \"updated_at\": \"\",\n"
            "  \"checksum\": \"\",\n"
            "  \"parameters\": [],\n"
            "  \"variables\": {},\n"
            "  \"nodes\": [],\n"
            "  \"edges\": []\n"
            "}");
}

TEST(WorkflowText, FullSamplePretty) {
  WorkflowDefinition w;
  w.id = WorkflowId("wf");
  w.name = "Sign in";
  w.parameters.push_back({ParameterName("user"), "string", "User", std::nullopt, JsonValue("a/b\t\x1b\xc3\xa9"), true});
  // A double keeps its fraction in text: 1e2 is written as `100.0`, so it is not mistaken for an
  // integer on reading.
  w.variables["count"] = JsonValue(1e2);
  w.nodes.push_back({StepId("s"), {120, 80}, {}, {NodeKind::Start{}}});
  // The last two Click fields are the waits before and after. The absent one has no key in the
  // output, while 10 appears as `wait_after_ms`.
  w.nodes.push_back(
      {StepId("c"),
       {0.25, -1e16},
       {5000, 2, true},
       {NodeKind::Click{{"#go", std::nullopt, "Go"}, ClickType::Double, MouseButton::Left, std::nullopt, 10}}});
  w.nodes.push_back({StepId("l"), {}, {}, {NodeKind::Loop{{LoopKind::ForEach{{{"items"}}, VariableName("it")}}}}});
  w.edges.push_back({EdgeId("e"), StepId("s"), StepId("c"), EdgeCondition::OnSuccess});
  const std::string_view golden = R"({
  "schema_version": 2,
  "id": "wf",
  "name": "Sign in",
  "description": "",
  "author": "",
  "created_at": "",
  "updated_at": "",
  "checksum": "",
  "parameters": [
    {
      "name": "user",
      "type": "string",
      "label": "User",
      "default_value": "a/b\t\u001bé",
      "required": true
    }
  ],
  "variables": {
    "count": 100.0
  },
  "nodes": [
    {
      "id": "s",
      "position": {
        "x": 120.0,
        "y": 80.0
      },
      "policy": {
        "continue_on_error": false
      },
      "kind": {
        "type": "Start"
      }
    },
    {
      "id": "c",
      "position": {
        "x": 0.25,
        "y": -1e+16
      },
      "policy": {
        "timeout_ms": 5000,
        "max_retries": 2,
        "continue_on_error": true
      },
      "kind": {
        "type": "Click",
        "config": {
          "selector": {
            "primary": "#go",
            "semantic_anchor": "Go"
          },
          "click_type": "Double",
          "mouse_button": "Left",
          "wait_after_ms": 10
        }
      }
    },
    {
      "id": "l",
      "position": {
        "x": 0.0,
        "y": 0.0
      },
      "policy": {
        "continue_on_error": false
      },
      "kind": {
        "type": "Loop",
        "config": {
          "ForEach": {
            "collection": [
              "items"
            ],
            "item_variable": "it"
          }
        }
      }
    }
  ],
  "edges": [
    {
      "id": "e",
      "source": "s",
      "target": "c",
      "condition": "OnSuccess"
    }
  ]
})";
  std::string pretty = workflow_to_json_pretty(w);
  EXPECT_EQ(pretty, golden);
  auto back = workflow_from_json(pretty);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, w);
}

// What only text can show: repeated keys, trailing bytes, surplus elements, positions.
TEST(WorkflowText, TextFaults) {
  struct Case {
    std::string text;
    std::string_view message;  // the message starts with this
  };
  // An empty message matches everything, so those rows check only the refusal. The first fault in
  // reading order is reported: a null `name` comes before its repeat. A key counts as repeated
  // even if its first value was null. 4294967298 is 2^32 + 2; cut to 32 bits it would pass as
  // version 2. The long array has 13 elements for twelve fields, and `-0` is read as a floating
  // point number.
  const Case cases[] = {
      {R"({"id":"w","id":"w"})", "duplicate field `id`"},
      {R"({"name":null,"id":"w","name":"x"})", "invalid type: null, expected a string"},
      {wrap(R"("variables":{},"variables":{})"), "duplicate field `variables`"},
      {wrap(R"("nodes":[{"id":"n","id":"m","kind":{"type":"Start"}}])"), "duplicate field `id`"},
      {wrap(R"("nodes":[{"id":"n","type":"navigate","type":"click"}])"), "duplicate field `type`"},
      {wrap_kind(R"({"type":"Start","type":"Start"})"), "duplicate field `type`"},
      {wrap(R"("nodes":[{"id":"n","kind":null,"kind":{"type":"Start"}}])"), "duplicate field `kind`"},
      {wrap_kind(R"({"config":null,"type":"Start","config":null})"), "duplicate field `config`"},
      {R"({"id":"w"} {})", "trailing characters"},
      {R"({"id":"w"},)", "trailing characters"},
      {"\xef\xbb\xbf{\"id\":\"w\"}", ""},
      {"", ""},
      {R"([2,"w","","","","","","",[],{},[],[],0])", ""},
      {R"({"id":"w","extra":[1,2)", ""},
      {wrap(R"("schema_version":-1)"), "invalid value: integer `-1`, expected a u32 integer"},
      {wrap(R"("schema_version":4294967298)"), "invalid value: integer `4294967298`, expected a u32 integer"},
      {wrap(R"("schema_version":2.0)"), "invalid type: floating point `2.0`, expected a u32 integer"},
      {wrap(R"("schema_version":-0)"), "invalid type: floating point `-0.0`, expected a u32 integer"},
      {wrap(R"("schema_version":true)"), "invalid type: boolean `true`, expected a u32 integer"},
      {wrap(R"("nodes":[{"id":"n","type":"Teleport","data":{}}])"),
       "Unknown node type 'teleport' and missing 'kind' field"},
      {wrap(R"("nodes":[["n",[1,2],{},null,"start",null,0]])"), ""},
      {wrap_kind(R"(["Start",null,0])"), ""},
      {wrap(R"("nodes":[{"id":"n","position":{"x":1e999,"y":0},"kind":{"type":"Start"}}])"), "number out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto w = workflow_from_json(c.text);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().message.rfind(c.message, 0), 0u) << w.error().display();
    // The empty text is the one input for which no position is required.
    if (!c.text.empty()) {
      EXPECT_TRUE(w.error().has_position()) << w.error().display();
    }
  }
  // Lines count from 1 and the second `id` stands on the third, so the error points at the repeat,
  // not at the first key.
  auto dup = workflow_from_json("{\n  \"id\": \"w\",\n  \"id\": \"v\"\n}");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().line, 3u);
}

// The document's own object is level 1; a skipped key's value is exempt from the limit.
TEST(WorkflowText, NestingLimit) {
  // Builds `arrays` nested arrays under `key`; 2 gives `[[]]`.
  auto nested = [](std::string_view key, std::size_t arrays) {
    return R"({"id":"w",")" + std::string(key) + R"(":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
  };
  EXPECT_TRUE(workflow_from_json(nested("unknown", 500)));
  // The document is level 1 and the `variables` object level 2, so 125 arrays reach level 127 and
  // pass. One more makes 128 and is refused.
  auto ok = workflow_from_json(R"({"id":"w","variables":{"a":)" + std::string(125, '[') + std::string(125, ']') + "}}");
  EXPECT_TRUE(ok) << ok.error().display();
  auto deep =
      workflow_from_json(R"({"id":"w","variables":{"a":)" + std::string(126, '[') + std::string(126, ']') + "}}");
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message, "recursion limit exceeded");
}

TEST(WorkflowText, LenientFormsInText) {
  // Older nodes, version texts, edge spellings and positional records normalise on writing.
  auto w = workflow_from_json(R"({"schema_version":"1.0.0","id":"w","unknown":{"deep":[[[[]]]]},)"
                              R"("nodes":[{"id":"a","type":"NAVIGATE","data":{"url":"https://a.test"}},)"
                              R"(["b",[1,2],[],{"config":{"Duration":[5]},"type":"Wait"},null,null],)"
                              R"({"id":"c","kind":{"config":{"Duration":{"duration_ms":7}},"type":"Wait"}}],)"
                              R"("edges":[["e","a","b","on_failure"]]})");
  ASSERT_TRUE(w) << w.error().display();
  // The version text `1.0.0` reads as 1 and is written back as a number.
  EXPECT_EQ(w->schema_version, 1u);
  ASSERT_EQ(w->nodes.size(), 3u);
  EXPECT_EQ(w->nodes[0].kind.type(), NodeType::Navigate);
  // Positional records nest: `b` is an array whose second element is itself an array, read as x 1
  // and y 2.
  EXPECT_EQ(w->nodes[1].position, (NodePosition{1, 2}));
  EXPECT_EQ(w->edges[0].condition, EdgeCondition::OnFailure);
  std::string text = serialize_workflow(*w);
  EXPECT_NE(text.find(R"("schema_version":1,)"), std::string::npos);
  // The older node gets its kind from `type` and `data`, and keeps `data` too, so the url appears
  // twice.
  EXPECT_NE(
      text.find(
          R"({"id":"a","position":{"x":0.0,"y":0.0},"policy":{"continue_on_error":false},"kind":{"type":"Navigate","config":{"url":"https://a.test"}},"data":{"url":"https://a.test"}})"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("condition":"OnFailure")"), std::string::npos);
}

// What the studio keeps with a node (its fields, the user's label) is stored beside the kind,
// read back by every reader, and no part of what runs.
TEST(WorkflowText, NodeDataIsKeptBesideTheKindAndOutsideTheContentHash) {
  // Three sorts of node: a current one whose data holds a `kind` of its own, which must not be
  // taken for the node's; an older one with only a type and data; and one whose data is an array.
  const std::string with_data = wrap(
      R"("nodes":[{"id":"n","kind":{"type":"Reload"},"type":"reload",)"
      R"("data":{"label":"  Open the form ","url":"https://a.test","kind":{"type":"Reload"},"n":[1,{"x":null}]}},)"
      R"({"id":"old","type":"navigate","data":{"url":"https://b.test","label":"Older"}},)"
      R"({"id":"odd","kind":{"type":"Start"},"data":[1,2]}])");
  auto text = workflow_from_json(with_data);
  ASSERT_TRUE(text) << text.error().display();
  auto parsed = json::parse(with_data);
  ASSERT_TRUE(parsed);
  auto value = workflow_from_value(*parsed);
  ASSERT_TRUE(value) << value.error().message;
  EXPECT_EQ(*text, *value);
  ASSERT_EQ(text->nodes.size(), 3u);
  // The label is trimmed for showing; the stored data keeps its blanks, as the compact text below
  // confirms.
  EXPECT_EQ(text->nodes[0].label(), "Open the form");
  EXPECT_EQ(text->nodes[1].label(), "Older") << "the older form keeps its data too";
  EXPECT_EQ(text->nodes[1].kind.type(), NodeType::Navigate);
  // An array can be kept as data but has no label to offer.
  EXPECT_EQ(text->nodes[2].label(), std::nullopt);

  // Written after the kind (its keys in order, as any JSON value's), and read back the same from
  // compact text, pretty text, values and packages.
  const std::string compact = serialize_workflow(*text);
  EXPECT_NE(compact.find(R"("kind":{"type":"Reload"},"data":{"kind":{"type":"Reload"},"label":"  Open the form ",)"
                         R"("n":[1,{"x":null}],"url":"https://a.test"}})"),
            std::string::npos)
      << compact;
  EXPECT_NE(compact.find(R"("kind":{"type":"Start"},"data":[1,2]})"), std::string::npos) << compact;
  // Only the data is compared, because a package also carries the checksum set on export, and
  // whole records would differ there.
  for (const auto& back : {workflow_from_json(compact), workflow_from_json(workflow_to_json_pretty(*text)),
                           workflow_from_value(workflow_to_value(*text)), read_package(export_package(*text))}) {
    ASSERT_TRUE(back) << back.error().display();
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(back->nodes[i].data, text->nodes[i].data) << i;
  }

  // Labels and fields neither run nor count: the hash is that of the same nodes without them.
  WorkflowDefinition bare = *text;
  for (auto& n : bare.nodes) n.data.reset();
  EXPECT_EQ(text->content_hash(), bare.content_hash());
  EXPECT_EQ(serialize_workflow(bare).find("\"data\""), std::string::npos) << "no data, no key";
}

TEST(WorkflowText, NodeDataBeyondItsBoundIsRefusedAndLongLabelsAreShownCut) {
  // The label alone fills the bound. `{"label":"` adds 10 bytes and `"}` another 2, hence the 12
  // over the limit in the message: the size is that of the whole data, not of the label.
  const std::string label(kMaxNodeDataBytes, 'a');
  const std::string big = wrap(R"("nodes":[{"id":"n","kind":{"type":"Start"},"data":{"label":")" + label + R"("}}])");
  auto text = workflow_from_json(big);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message, "the data of node 'n' is too large: " + std::to_string(kMaxNodeDataBytes + 12) +
                                      " bytes, the limit is " + std::to_string(kMaxNodeDataBytes));
  EXPECT_TRUE(text.error().has_position());
  auto value = workflow_from_value(*json::parse(big));
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().message, text.error().message);

  // Within the bound it is kept whole; only what is shown is cut, at a character's edge.
  std::string wide;
  // This makes 250 characters of 2 bytes each. The label is cut by characters, so the shown part
  // is `2 * kMaxShownLabelChars` bytes plus an ellipsis, and no character is split.
  for (int i = 0; i < 250; ++i) wide += "\xC3\xA9";
  auto kept = workflow_from_json(wrap(R"("nodes":[{"id":"n","kind":{"type":"Start"},"data":{"label":")" + wide + R"("}}])"));
  ASSERT_TRUE(kept) << kept.error().display();
  EXPECT_EQ(kept->nodes[0].data->get_string("label"), wide);
  EXPECT_EQ(kept->nodes[0].label(), wide.substr(0, 2 * kMaxShownLabelChars) + "\xE2\x80\xA6");
  // Data is free-form, so none of these is refused. A blank label, a number, a missing key and a
  // bare string all mean that the node has no label.
  for (const char* data : {R"({"label":"   "})", R"({"label":7})", R"({})", R"("label")"}) {
    auto w = workflow_from_json(wrap(R"("nodes":[{"id":"n","kind":{"type":"Start"},"data":)" + std::string(data) + "}]"));
    ASSERT_TRUE(w) << data;
    EXPECT_EQ(w->nodes[0].label(), std::nullopt) << data;
  }
}

TEST(WorkflowText, GeneratedWorkflowsRoundTripCompactAndPretty) {
  // The trace names the seed to replay. Comparing whole records catches an optional field that is
  // lost or gains a value on the way.
  for (std::uint32_t seed = 100; seed < 140; ++seed) {
    SCOPED_TRACE(seed);
    WorkflowDefinition w = testing::generated_workflow(seed);
    auto compact = workflow_from_json(serialize_workflow(w));
    ASSERT_TRUE(compact) << compact.error().display();
    EXPECT_EQ(*compact, w);
    auto pretty = workflow_from_json(workflow_to_json_pretty(w));
    ASSERT_TRUE(pretty) << pretty.error().display();
    EXPECT_EQ(*pretty, w);
  }
}

// The text reader and the value reader read the same records from the same documents.
TEST(WorkflowText, TextAndValueReadersAgree) {
  // Both readers must accept or both refuse; then records or messages are compared. Positions stay
  // out of it, so the messages alone have to match.
  auto agree = [](const std::string& text) {
    auto by_text = workflow_from_json(text);
    auto parsed = json::parse(text);
    ASSERT_TRUE(parsed);
    auto by_value = workflow_from_value(*parsed);
    ASSERT_EQ(by_text.has_value(), by_value.has_value())
        << text << "\n"
        << (by_text ? by_value.error().message : by_text.error().display());
    if (by_text) {
      EXPECT_EQ(*by_text, *by_value);
    } else {
      EXPECT_EQ(by_text.error().message, by_value.error().message);
    }
  };
  for (std::uint32_t seed = 200; seed < 230; ++seed) {
    SCOPED_TRACE(seed);
    WorkflowDefinition w = testing::generated_workflow(seed);
    // The serializer puts `type` before `config`, so this is the direct way in text.
    agree(serialize_workflow(w));
    // Sorted keys put every "config" before its "type": the held way in text.
    agree(json::write_compact(workflow_to_value(w)));
  }
  // A row need not be refused: the older `NAVIGATE` node, for example, is read. agree demands only
  // the same outcome, so it does not notice when both readers change together.
  const std::string faults[] = {
      "{}",
      "[]",
      R"(["2"])",
      wrap(R"("name":null)"),
      wrap(R"("schema_version":4294967296)"),
      wrap(R"("nodes":[{"id":"n","type":"Teleport"}])"),
      wrap(R"("nodes":[["n"]])"),
      wrap_kind(R"({"type":"Navigate"})"),
      wrap_kind(R"({"config":[],"type":"Navigate"})"),
      wrap_kind(R"({"type":"navigate","config":{}})"),
      wrap(R"("edges":[{"id":"e","source":"a","target":"b","condition":"sometimes"}])"),
      // The lenient node reader: older fields beside or in place of the kind.
      wrap(R"("nodes":[{"id":"n","kind":{"type":"Start"},"type":"navigate","data":[1,2]}])"),
      wrap(R"("nodes":[{"id":"n","kind":{"type":"Start"},"type":5}])"),
      wrap(R"("nodes":[{"id":"n","kind":null,"type":"navigate","data":{"url":"https://a.test"}}])"),
      wrap(R"("nodes":[{"id":"n","type":"NAVIGATE","data":{"url":"u"}}])"),
      wrap(R"("nodes":[{"id":"n","kind":null}])"),
      wrap(R"("nodes":[{"id":"n","type":null}])"),
      wrap(R"("nodes":[{"id":"n","type":""}])"),
      wrap(R"("nodes":[{"id":"n","data":{"url":"x"}}])"),
      wrap(R"("nodes":[{"kind":{"type":"Start"}}])"),
      wrap(R"("nodes":[{"id":"","label":"x","kind":{"type":"Start"}}])"),
      wrap(R"("nodes":[{"id":"n","position":{"x":1},"kind":{"type":"Start"}}])"),
      wrap(R"("nodes":[{"id":"n","position":[3,4],"kind":{"type":"Start"}}])"),
      wrap(R"("nodes":[{"id":"n","position":[3],"kind":{"type":"Start"}}])"),
      wrap(R"("nodes":[{"id":"n","position":null,"kind":{"type":"Start"}}])"),
      wrap(R"("nodes":[{"id":"n","policy":[],"kind":{"type":"Start"}}])"),
      wrap(R"("nodes":[{"id":"n","policy":{"max_retries":-1},"kind":{"type":"Start"}}])"),
      wrap(R"("nodes":[{"id":"n","policy":{"timeout_ms":1.5},"kind":{"type":"Start"}}])"),
      wrap(R"("nodes":[{"id":"n","policy":{"timeout_ms":null},"kind":{"type":"Start"}}])"),
      wrap(R"("nodes":[{"id":"n","policy":{"continue_on_error":null},"kind":{"type":"Start"}}])"),
      wrap(R"("nodes":[["n",[3,4],[],null,"wait",{}]])"),
      wrap(R"("nodes":[["n",[1,2],{},{"type":"Start"}]])"),
      wrap(R"("nodes":[7])"),
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(f);
    agree(f);
  }
}

// Where the two readers differ by design: repeated keys, surplus elements and the direct way.
TEST(WorkflowText, KnownDifferencesFromTheValueReader) {
  // Parsing to a value has already merged the two keys, the later winning, before the value reader
  // starts. The text reader sees both and refuses.
  const std::string repeated = R"({"id":"a","id":"b"})";
  auto parsed = json::parse(repeated);
  ASSERT_TRUE(parsed);
  auto by_value = workflow_from_value(*parsed);
  ASSERT_TRUE(by_value);
  EXPECT_EQ(by_value->id.text(), "b");
  EXPECT_FALSE(workflow_from_json(repeated));

  // Twelve fields are followed by a thirteenth element. Both readers refuse it, in different
  // words.
  const std::string surplus = R"([2,"w","","","","","","",[],{},[],[],0])";
  auto value_surplus = workflow_from_value(*json::parse(surplus));
  ASSERT_FALSE(value_surplus);
  EXPECT_EQ(value_surplus.error().message, "invalid length 13, expected fewer elements in array");
  auto text_surplus = workflow_from_json(surplus);
  ASSERT_FALSE(text_surplus);
  EXPECT_NE(text_surplus.error().message, value_surplus.error().message);

  // A wait mode's positional settings read both ways; surplus elements are worded apart.
  const std::string direct = wrap_kind(R"({"type":"Wait","config":{"Duration":[5]}})");
  const std::string held = wrap_kind(R"({"config":{"Duration":[5]},"type":"Wait"})");
  for (const auto& text : {direct, held}) {
    auto w = workflow_from_json(text);
    ASSERT_TRUE(w) << w.error().display();
    EXPECT_EQ(w->nodes[0].kind, (NodeKind{NodeKind::Wait{{WaitKind::Duration{5}}}}));
  }
  // Read directly, the settings end after the 5, so the rest counts as trailing. When held, the
  // content is a complete sequence whose length of 2 can be named.
  auto direct_surplus = workflow_from_json(wrap_kind(R"({"type":"Wait","config":{"Duration":[5,6]}})"));
  ASSERT_FALSE(direct_surplus);
  EXPECT_EQ(direct_surplus.error().message, "trailing characters");
  auto held_surplus = workflow_from_json(wrap_kind(R"({"config":{"Duration":[5,6]},"type":"Wait"})"));
  ASSERT_FALSE(held_surplus);
  EXPECT_EQ(held_surplus.error().message, "invalid length 2, expected 1 element in sequence");
}

TEST(WorkflowText, PackageExportSetsChecksumAndReadsBack) {
  WorkflowDefinition w = testing::generated_workflow(9);
  // Export fills in the checksum. The original must have none, so that the final comparison holds
  // once the copy's checksum is cleared too.
  w.checksum.clear();
  std::string package = export_package(w);
  // Offset 1 is right behind the opening brace: the package is indented text and `schema_version`
  // is its first key.
  EXPECT_EQ(package.find("\n  \"schema_version\": "), 1u);
  auto back = read_package(package);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(back->checksum, w.content_hash());
  EXPECT_TRUE(back->verify_checksum());
  back->checksum.clear();
  EXPECT_EQ(*back, w);
  // Half a package ends inside the document, so the error must carry a position in the text.
  auto broken = read_package(package.substr(0, package.size() / 2));
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().has_position());
}

}  // namespace
}  // namespace brindlecrest::proto::codec
