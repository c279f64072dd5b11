#include <gtest/gtest.h>

#include "proto/record_tables.hpp"
#include "proto/tests/fixtures.hpp"

namespace brindlecrest::proto {
namespace {

namespace json = core::json;
using namespace testing;
using K = NodeKind;

TEST(WorkflowTables, RoundTripEveryNodeKindThroughTextAndValue) {
  WorkflowDefinition d = workflow("wf");
  d.parameters = {WorkflowParameter{ParameterName("p"), "string", "P", std::nullopt, JsonValue(1), true}};
  d.variables = {{"v", JsonValue::object({{"b", 1}, {"a", nullptr}})}};
  SelectorConfig sel{"#a", "//a", std::nullopt};
  ConditionConfig cc{Operand::literal(JsonValue()), ComparisonOperator::Exists,
                     Operand::variable(VariablePath{{"x", "y"}})};
  d.nodes = {
      start("s"),
      node("n", K{K::Navigate{"https://a.test", std::nullopt}}),
      node("c", K{K::Click{sel, ClickType::Double, MouseButton::Right, 5u, std::nullopt}}),
      node("t", K{K::TypeText{"x", std::nullopt, std::nullopt, false}}),
      node("w", K{K::Wait{WaitKind{WaitKind::NetworkIdle{3}}}}),
      node("k", K{K::Condition{cc}}),
      node("l", K{K::Loop{LoopKind{LoopKind::ForEach{VariablePath{{"rows"}}, VariableName("row")}}}}),
      node("sh", K{K::Screenshot{ScreenshotMode::Clip, ClipRegion{0, 1, 2, 3, std::nullopt}, ImageFormat::Jpeg}}),
      node("e", K{K::Evaluate{"1", VariablePath{{"out"}}}}),
      reload("r"),
      node("h", K{K::Hover{sel}}),
      node("sc", K{K::Scroll{}}),
      node("call", K{K::WorkflowCall{WorkflowRef{WorkflowId("child"), ContentHash("sha256:ab")}, {}}}),
  };
  d.nodes[1].policy = ExecutionPolicy{10u, std::nullopt, true};
  d.edges = {edge("e1", "s", "n", EdgeCondition::OnSuccess)};

  const std::string text = json::write_text(d);
  auto back = json::from_text<WorkflowDefinition>(text);
  ASSERT_TRUE(back.has_value()) << back.error().display();
  EXPECT_EQ(*back, d);
  auto from_value = json::from_value<WorkflowDefinition>(json::write_value(d));
  ASSERT_TRUE(from_value.has_value()) << from_value.error().display();
  EXPECT_EQ(*from_value, d);
  EXPECT_EQ(back->content_hash(), d.content_hash());

  EXPECT_NE(text.find("{\"id\":\"s\",\"position\":{\"x\":0.0,\"y\":0.0},\"policy\":{\"continue_on_error\":false},"
                      "\"kind\":{\"type\":\"Start\"}}"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"policy\":{\"timeout_ms\":10,\"continue_on_error\":true}"), std::string::npos);
  EXPECT_NE(text.find("{\"type\":\"Wait\",\"config\":{\"NetworkIdle\":{\"timeout_ms\":3}}}"), std::string::npos);
  EXPECT_NE(text.find("{\"type\":\"Scroll\",\"config\":{}}"), std::string::npos);
  EXPECT_NE(text.find("\"input_parameters\":{}"), std::string::npos);
}

TEST(WorkflowTables, ReadsDefaultsAndAliases) {
  auto d = json::from_text<WorkflowDefinition>(
      R"({"id":"w","edges":[{"id":"e","source":"a","target":"b","condition":"onSuccess"}],
          "nodes":[{"id":"a","kind":{"config":{"url":"u"},"type":"Navigate"}}]})");
  ASSERT_TRUE(d.has_value()) << d.error().display();
  EXPECT_EQ(d->schema_version, 2u);
  EXPECT_EQ(d->edges[0].condition, EdgeCondition::OnSuccess);
  EXPECT_EQ(d->nodes[0].position, NodePosition{});
  EXPECT_TRUE((d->nodes[0].kind == K{K::Navigate{"u", std::nullopt}}));

  auto bad = json::from_text<WorkflowEdge>(R"({"id":"e","source":"a","target":"b","condition":"ON_SUCCESS"})");
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().message.find("unknown variant `ON_SUCCESS`"), std::string::npos) << bad.error().message;
  auto click = json::from_text<WorkflowNode>(
      R"({"id":"c","kind":{"type":"Click","config":{"selector":{"primary":"#a"},"click_type":"SINGLE","mouse_button":"left"}}})");
  ASSERT_TRUE(click.has_value()) << click.error().display();
  auto missing = json::from_text<WorkflowNode>(
      R"({"id":"c","kind":{"type":"Click","config":{"selector":{"primary":"#a"},"mouse_button":"left"}}})");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().message.find("missing field `click_type`"), std::string::npos) << missing.error().message;
}

TEST(WorkflowTables, DescribeIdentifiersByName) {
  auto info = json::describe<WorkflowEdge>();
  EXPECT_EQ(info.doc, " Directed edge between workflow nodes");
  ASSERT_EQ(info.fields.size(), 4u);
  EXPECT_EQ(info.fields[0].type, "EdgeId");
  EXPECT_EQ(info.fields[1].type, "StepId");
  EXPECT_EQ(info.fields[3].presence, json::Presence::Defaulted);
}

}  // namespace
}  // namespace brindlecrest::proto
