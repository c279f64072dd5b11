#include <gtest/gtest.h>

#include "proto/workflow.hpp"

namespace brindlecrest::proto {
namespace {

using V = JsonValue;
using K = NodeKind;

struct Case {
  const char* type;
  V data;  // null: no data at all
  NodeKind expected;
};

NodeKind wait(WaitKind w) { return K{K::Wait{std::move(w)}}; }
NodeKind cond(Operand l, ComparisonOperator op, Operand r) {
  return K{K::Condition{ConditionConfig{std::move(l), op, std::move(r)}}};
}
Operand lit(V v) { return Operand::literal(std::move(v)); }
Operand var(std::string k) { return Operand::variable(VariablePath{{std::move(k)}}); }

TEST(LegacyNodeConversion, BuildsKindsWithLenientDefaults) {
  const auto Eq = ComparisonOperator::Eq;
  const Case cases[] = {
      {"NAVIGATE", V(), K{K::Navigate{"", std::nullopt}}},
      {"goto_url", V::object({{"url", "https://a.test"}, {"wait_until", 5}}),
       K{K::Navigate{"https://a.test", std::nullopt}}},
      {"start", V::object({{"anything", 1}}), K{K::Start{}}},
      {"Input", V(), K{K::Start{}}},
      {"reload", V::array({1}), K{K::Reload{}}},
      {"click", V(), K{K::Click{SelectorConfig{}, ClickType::Single, MouseButton::Left, {}, {}}}},
      {"ClickAt",
       V::object({{"selector", V::object({{"primary", "#a"}, {"fallback_xpath", "//a"}, {"semantic_anchor", 3}})},
                  {"click_type", "DOUBLE"},
                  {"mouse_button", "Right"},
                  {"wait_before_ms", 10},
                  {"wait_after_ms", -1}}),
       K{K::Click{SelectorConfig{"#a", "//a", std::nullopt}, ClickType::Double, MouseButton::Right, 10u,
                  std::nullopt}}},
      {"click", V::object({{"selector", 7}, {"mouse_button", "middle"}, {"wait_after_ms", 5.0}}),
       K{K::Click{SelectorConfig{}, ClickType::Single, MouseButton::Middle, {}, {}}}},
      {"type", V::object({{"text", "hi"}, {"selector", "#in"}, {"delay_ms", 20}, {"clear_before_typing", true}}),
       K{K::TypeText{"hi", SelectorConfig{"#in", {}, {}}, 20u, true}}},
      {"type_text", V::object({{"selector", 1}, {"clear_before_typing", "yes"}}),
       K{K::TypeText{"", std::nullopt, std::nullopt, std::nullopt}}},
      {"wait", V(), wait(WaitKind{WaitKind::Duration{1000}})},
      {"wait", V::object({{"mode", "NetworkIdle"}}), wait(WaitKind{WaitKind::NetworkIdle{5000}})},
      {"wait", V::object({{"mode", "DOM_STABLE"}, {"timeout_ms", 7}}), wait(WaitKind{WaitKind::DomStable{7}})},
      {"wait", V::object({{"duration_ms", 2.5}, {"wait_ms", 300}}), wait(WaitKind{WaitKind::Duration{300}})},
      {"wait", V::object({{"duration_ms", -1}}), wait(WaitKind{WaitKind::Duration{1000}})},
      {"wait", V::object({{"mode", "sleep"}, {"duration_ms", 18446744073709551615ull}}),
       wait(WaitKind{WaitKind::Duration{18446744073709551615ull}})},
      {"condition", V(), cond(lit(""), Eq, lit(nullptr))},
      {"condition",
       V::object({{"left_operand", 4}, {"condition_type", "{{flag}}"}, {"operator", "GT"}, {"right_operand", 10}}),
       cond(var("flag"), Eq, lit(10))},
      {"condition", V::object({{"left_operand", "{{ user }}"}, {"operator", ">="}, {"right_operand", "{{count}}"}}),
       cond(var("user"), ComparisonOperator::Gte, var("count"))},
      {"condition", V::object({{"left_operand", "{x"}, {"operator", 5}, {"right_operand", V::array({1, "a"})}}),
       cond(lit("{x"), Eq, lit(V::array({1, "a"})))},
      {"condition", V::object({{"left_operand", "{{a.b}}"}, {"operator", "contains"}}),
       cond(var("a.b"), ComparisonOperator::Contains, lit(nullptr))},
      {"condition", V::object({{"left_operand", "{{}}"}, {"operator", "neq"}}),
       cond(var(""), ComparisonOperator::NotEq, lit(nullptr))},
      {"loop", V(), K{K::Loop{LoopKind{LoopKind::Count{5}}}}},
      {"loop", V::object({{"loop_type", "ForEach"}}),
       K{K::Loop{LoopKind{LoopKind::ForEach{VariablePath{{"items"}}, VariableName("item")}}}}},
      {"loop", V::object({{"loop_type", "for_each"}, {"collection", "rows"}, {"item_variable", "row"}}),
       K{K::Loop{LoopKind{LoopKind::ForEach{VariablePath{{"rows"}}, VariableName("row")}}}}},
      {"loop", V::object({{"loop_type", "while"}, {"max_iterations", 9}}), K{K::Loop{LoopKind{LoopKind::Count{9}}}}},
      {"screenshot", V(), K{K::Screenshot{ScreenshotMode::FullPage, {}, ImageFormat::Png}}},
      {"screenshot", V::object({{"mode", "viewport"}, {"format", "jpeg"}}),
       K{K::Screenshot{ScreenshotMode::FullPage, {}, ImageFormat::Png}}},
      {"screenshot", V::object({{"mode", "Clip"}, {"format", "Webp"}}),
       K{K::Screenshot{ScreenshotMode::Clip, {}, ImageFormat::Webp}}},
      {"screenshot", V::object({{"mode", "Viewport"}, {"format", "Jpeg"}}),
       K{K::Screenshot{ScreenshotMode::Viewport, {}, ImageFormat::Jpeg}}},
      // The studio's own field when "mode" is not there; "mode" wins where both are.
      {"screenshot", V::object({{"screenshot_mode", "Viewport"}}), K{K::Screenshot{ScreenshotMode::Viewport, {}, ImageFormat::Png}}},
      {"screenshot", V::object({{"mode", "Clip"}, {"screenshot_mode", "Viewport"}}),
       K{K::Screenshot{ScreenshotMode::Clip, {}, ImageFormat::Png}}},
      {"evaluate", V::object({{"expression", "1+1"}, {"return_variable", "out"}}),
       K{K::Evaluate{"1+1", VariablePath{{"out"}}}}},
      {"evaluate", V(), K{K::Evaluate{"", std::nullopt}}},
      {"hover", V::object({{"selector", V::object({{"fallback_xpath", "//b"}})}}),
       K{K::Hover{SelectorConfig{"", "//b", std::nullopt}}}},
      {"scroll", V::object({{"relative_x", 100}, {"relative_y", "5"}}), K{K::Scroll{100.0, std::nullopt}}},
      {"scroll", V::object({{"relative_y", -2.5}}), K{K::Scroll{std::nullopt, -2.5}}},
      {"workflow_call", V(), K{K::WorkflowCall{WorkflowRef{WorkflowId(""), std::nullopt}, {}}}},
      {"WorkflowCall", V::object({{"workflow_id", "child"}, {"input_parameters", V::object({{"a", 1}})}}),
       K{K::WorkflowCall{WorkflowRef{WorkflowId("child"), std::nullopt}, {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    auto r = NodeKind::from_legacy(c.type, c.data.is_null() ? nullptr : &c.data);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_TRUE(*r == c.expected) << "kind " << static_cast<int>(r->type());
  }
}

TEST(LegacyNodeConversion, NonObjectDataCountsAsEmpty) {
  const V text("url");
  auto r = NodeKind::from_legacy("navigate", &text);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(*r == (K{K::Navigate{"", std::nullopt}}));
}

TEST(LegacyNodeConversion, UnknownTypeNamesLowercasedText) {
  const struct {
    const char* type;
    const char* message;
  } cases[] = {
      {"Go To Url", "Unknown node type 'go to url' and missing 'kind' field"},
      {"", "Unknown node type '' and missing 'kind' field"},
      {"CLICK-AT", "Unknown node type 'click-at' and missing 'kind' field"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    auto r = NodeKind::from_legacy(c.type, nullptr);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), c.message);
  }
}

}  // namespace
}  // namespace brindlecrest::proto
