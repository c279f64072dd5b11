#include "browser/macro/macro_to_workflow.hpp"

#include <gtest/gtest.h>

#include "browser/macro/tests/macro_builders.hpp"
#include "proto/variable_scopes.hpp"

namespace brindlecrest::browser::macro {
namespace {

using proto::MacroAction;
using proto::MacroSequence;
using proto::NodeKind;
using proto::TriSelector;

using testing::action;
using testing::targeted;

MacroSequence sequence_of(std::vector<MacroAction> actions, std::string id = "abc", std::string name = "Checkout") {
  return testing::of(std::move(actions), std::move(id), std::move(name));
}

proto::WorkflowDefinition convert(const MacroSequence& s) {
  auto r = macro_to_workflow(s);
  if (!r) throw std::runtime_error(r.error().display());
  return std::move(*r);
}

TEST(MacroToWorkflow, ChainOfNodes) {
  MacroAction second = targeted(1, "#b");
  second.id = "x7";
  second.is_optional = true;
  second.timeout_ms = 0;
  MacroAction third = action(6);
  third.scroll_delta_y = -240;
  third.timeout_ms = 900;
  const auto wf = convert(sequence_of({action(0), second, third}));
  EXPECT_EQ(wf.id.text(), "wf-abc");
  EXPECT_EQ(wf.name, "Checkout");
  EXPECT_EQ(wf.description, "Synthesized from recorded macro (3 steps)");
  EXPECT_EQ(wf.author, "Brindlecrest Macro Converter");
  EXPECT_EQ(wf.created_at, wf.updated_at);
  EXPECT_TRUE(wf.created_at.ends_with("+00:00"));
  EXPECT_EQ(wf.schema_version, 2u);
  ASSERT_EQ(wf.nodes.size(), 4u);
  ASSERT_EQ(wf.edges.size(), 3u);
  const char* ids[] = {"step-start", "step-1", "step-2-x7", "step-3"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(wf.nodes[i].id.text(), ids[i]);
    EXPECT_EQ(wf.nodes[i].position.x, 250);
    EXPECT_EQ(wf.nodes[i].position.y, 100.0 * (i + 1));
  }
  EXPECT_EQ(wf.edges[0].source.text(), "step-start");
  EXPECT_EQ(wf.edges[1].id.text(), "edge-step-1-step-2-x7");
  EXPECT_EQ(wf.edges[1].condition, proto::EdgeCondition::OnSuccess);
  EXPECT_TRUE(wf.nodes[2].policy.continue_on_error);
  EXPECT_FALSE(wf.nodes[2].policy.timeout_ms);
  EXPECT_EQ(wf.nodes[3].policy.timeout_ms, 900u);
  EXPECT_EQ(wf.checksum, wf.content_hash());
  EXPECT_TRUE(wf.verify_checksum());

  const auto unnamed = convert(sequence_of({}, "", ""));
  EXPECT_TRUE(unnamed.id.text().starts_with("wf-macro-"));
  EXPECT_EQ(unnamed.id.text().size(), 9u + 36u);
  EXPECT_EQ(unnamed.name, "Recorded Workflow");
  EXPECT_EQ(unnamed.nodes.size(), 1u);
  EXPECT_TRUE(unnamed.edges.empty());
  EXPECT_EQ(unnamed.description, "Synthesized from recorded macro (0 steps)");
}

TEST(MacroToWorkflow, EachKindFaithfully) {
  MacroAction nav_var = action(0);
  nav_var.variable_name = "{{start_url}}";
  MacroAction typed = targeted(4, "#email");
  typed.text_value = "literal";
  MacroAction typed_var = action(4);
  typed_var.variable_name = "profile.email";
  typed_var.typing_delay_ms = 20;
  MacroAction slept = action(7);
  slept.sleep_min_ms = 300;
  slept.sleep_max_ms = 900;
  MacroAction wait = targeted(8, "#late", "//button[@id='late']");
  MacroAction extract = targeted(9, "#total");
  extract.variable_name = "{{ total }}";
  const auto wf = convert(sequence_of(
      {action(0), nav_var, targeted(2, "#b"), action(1), typed, typed_var, action(7), slept, wait, extract}));
  auto kind = [&](std::size_t i) -> const NodeKind& { return wf.nodes.at(i + 1).kind; };
  EXPECT_EQ(kind(0).get_if<NodeKind::Navigate>()->url, "https://example.com/");
  EXPECT_EQ(kind(0).get_if<NodeKind::Navigate>()->wait_until, "domcontentloaded");
  EXPECT_EQ(kind(1).get_if<NodeKind::Navigate>()->url, "{{start_url}}");
  const auto* dbl = kind(2).get_if<NodeKind::Click>();
  ASSERT_TRUE(dbl);
  EXPECT_EQ(dbl->click_type, proto::ClickType::Double);
  EXPECT_EQ(dbl->wait_after_ms, 100u);
  EXPECT_FALSE(dbl->wait_before_ms);
  EXPECT_EQ(kind(3).get_if<NodeKind::Click>()->selector, proto::SelectorConfig{});
  const auto* t = kind(4).get_if<NodeKind::TypeText>();
  EXPECT_EQ(t->text, "literal");
  EXPECT_EQ(t->selector, (proto::SelectorConfig{"#email", std::nullopt, std::nullopt}));
  EXPECT_EQ(t->delay_ms, 50u);
  EXPECT_EQ(t->clear_before_typing, false);
  // A bare variable name is written as the placeholder the workflow's variables fill.
  const auto* tv = kind(5).get_if<NodeKind::TypeText>();
  EXPECT_EQ(tv->text, "{{profile.email}}");
  EXPECT_FALSE(tv->selector);
  EXPECT_EQ(tv->delay_ms, 20u);
  EXPECT_EQ(std::get<proto::WaitKind::Duration>(kind(6).get_if<NodeKind::Wait>()->wait.value).duration_ms, 1000u);
  EXPECT_EQ(std::get<proto::WaitKind::Duration>(kind(7).get_if<NodeKind::Wait>()->wait.value).duration_ms, 900u);
  // The element wait keeps its element: a page-side wait for it to be visible, which fails
  // when the time is up.
  const auto* w = kind(8).get_if<NodeKind::Evaluate>();
  ASSERT_TRUE(w);
  EXPECT_NE(w->expression.find("\"#late\""), std::string::npos);
  EXPECT_NE(w->expression.find("const timeoutMs = 5000;"), std::string::npos);
  EXPECT_NE(w->expression.find("\"visible\""), std::string::npos);
  // Extracted text is kept in the variable the action names.
  const auto* e = kind(9).get_if<NodeKind::Evaluate>();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->return_variable, (proto::VariablePath{{"total"}}));
  EXPECT_NE(e->expression.find("const primary = \"#total\";"), std::string::npos);
  // The workflow fills placeholders into expressions; generated ones hold none.
  const proto::VariableScopes none;
  EXPECT_EQ(none.interpolate(w->expression), w->expression);
  EXPECT_EQ(none.interpolate(e->expression), e->expression);
}

TEST(MacroToWorkflow, DisabledActionsGiveNoNode) {
  MacroAction off = targeted(1, "#off");
  off.is_disabled = true;
  const auto wf = convert(sequence_of({action(6), off, action(6)}));
  ASSERT_EQ(wf.nodes.size(), 3u);
  EXPECT_EQ(wf.nodes[2].id.text(), "step-3");
  EXPECT_EQ(wf.edges[1].source.text(), "step-1");
  EXPECT_EQ(wf.edges[1].target.text(), "step-3");
}

TEST(MacroToWorkflow, RefusesKeyPresses) {
  for (const char* key : {"", "Enter", "*/ fetch('//evil.example') /*"}) {
    MacroAction press = action(5, "k1");
    press.key_name = key;
    auto r = macro_to_workflow(sequence_of({action(6), press}));
    ASSERT_FALSE(r) << key;
    EXPECT_EQ(r.error(), (ConversionRefusal{1, "k1",
                                            "a key press has no workflow node; workflows type text into fields but "
                                            "press no single keys"}));
    EXPECT_EQ(r.error().display(),
              "Step 2 (k1) cannot be converted to a workflow node: a key press has no workflow node; workflows type "
              "text into fields but press no single keys");
  }
  MacroAction disabled_press = action(5);
  disabled_press.is_disabled = true;
  EXPECT_TRUE(macro_to_workflow(sequence_of({disabled_press})));
}

TEST(ConvertMacroToWorkflow, NormalizesFirst) {
  const auto twice = sequence_of({targeted(1, "#b"), targeted(1, "#b")});
  auto merged = convert_macro_to_workflow(twice);
  ASSERT_TRUE(merged);
  ASSERT_EQ(merged->nodes.size(), 2u);
  EXPECT_EQ(merged->nodes[1].kind.get_if<NodeKind::Click>()->click_type, proto::ClickType::Double);
  EXPECT_EQ(convert(twice).nodes.size(), 3u);
}

}  // namespace
}  // namespace brindlecrest::browser::macro
