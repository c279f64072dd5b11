#include <gtest/gtest.h>

#include "proto/macro_step.hpp"

namespace brindlecrest::proto {
namespace {

using P = MacroStepPayload;

MacroAction action(std::int32_t type) {
  MacroAction a;
  a.id = "id";
  a.action_type = type;
  return a;
}

const TriSelector kSel{"#b", "//b", std::nullopt};

TEST(MacroStepFromAction, ConvertsEveryKind) {
  auto with = [](std::int32_t type, auto&& edit) {
    MacroAction a = action(type);
    edit(a);
    return a;
  };
  const struct {
    const char* name;
    MacroAction in;
    MacroStepPayload out;
  } cases[] = {
      {"navigate url",
       with(0,
            [](auto& a) {
              a.navigate_url = "https://a.test";
              a.text_value = "x";
            }),
       {P::Navigate{"https://a.test"}}},
      {"navigate from text",
       with(0,
            [](auto& a) {
              a.navigate_url = "   ";
              a.text_value = " https://b.test ";
            }),
       {P::Navigate{" https://b.test "}}},
      {"navigate empty", with(0, [](auto&) {}), {P::Navigate{""}}},
      {"code 12", with(12, [](auto& a) { a.navigate_url = "u"; }), {P::Navigate{"u"}}},
      {"code -1", with(-1, [](auto& a) { a.navigate_url = "u"; }), {P::Navigate{"u"}}},
      {"click without target", with(1, [](auto& a) { a.navigate_url = "dropped"; }), {P::Click{TriSelector{}}}},
      {"double click", with(2, [](auto& a) { a.target_element = kSel; }), {P::DoubleClick{kSel}}},
      {"hover", with(3, [](auto& a) { a.target_element = kSel; }), {P::Hover{kSel}}},
      {"type defaults",
       with(4, [](auto& a) { a.text_value = "hi"; }),
       {P::TypeText{std::nullopt, "hi", false, std::nullopt, 50}}},
      {"type full",
       with(4,
            [](auto& a) {
              a.target_element = kSel;
              a.text_value = "pw";
              a.is_masked = true;
              a.variable_name = "{{profile.password}}";
              a.typing_delay_ms = 80;
            }),
       {P::TypeText{kSel, "pw", true, "{{profile.password}}", 80}}},
      {"keypress default", with(5, [](auto&) {}), {P::Keypress{"Enter", std::nullopt}}},
      {"keypress blank kept", with(5, [](auto& a) { a.key_name = " "; }), {P::Keypress{" ", std::nullopt}}},
      {"scroll",
       with(6,
            [](auto& a) {
              a.scroll_delta_x = -5;
              a.scroll_delta_y = 300;
              a.target_element = kSel;
            }),
       {P::Scroll{-5, 300, kSel}}},
      {"sleep range",
       with(7,
            [](auto& a) {
              a.sleep_min_ms = 100;
              a.sleep_max_ms = 300;
            }),
       {P::Sleep{200, 200u}}},
      {"sleep reversed",
       with(7,
            [](auto& a) {
              a.sleep_min_ms = 300;
              a.sleep_max_ms = 100;
            }),
       {P::Sleep{200, std::nullopt}}},
      {"sleep equal",
       with(7,
            [](auto& a) {
              a.sleep_min_ms = 500;
              a.sleep_max_ms = 500;
            }),
       {P::Sleep{500, std::nullopt}}},
      {"sleep 0 and 1", with(7, [](auto& a) { a.sleep_max_ms = 1; }), {P::Sleep{0, 1u}}},
      {"sleep sum beyond 32 bits",
       with(7,
            [](auto& a) {
              a.sleep_min_ms = 4000000000u;
              a.sleep_max_ms = 4294967295u;
            }),
       {P::Sleep{4147483647u, 294967295u}}},
      {"wait element", with(8, [](auto&) {}), {P::WaitElement{TriSelector{}, 5000}}},
      {"wait element timeout", with(8, [](auto& a) { a.timeout_ms = 70; }), {P::WaitElement{TriSelector{}, 70}}},
      {"extract",
       with(9,
            [](auto& a) {
              a.variable_name = "out";
              a.target_element = kSel;
            }),
       {P::ExtractText{kSel, "out"}}},
      {"extract no variable", with(9, [](auto&) {}), {P::ExtractText{TriSelector{}, std::nullopt}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MacroStep step = MacroStep::from_action(c.in);
    EXPECT_TRUE(step.payload == c.out) << "variant " << step.payload.value.index();
    MacroAction copy = c.in;
    EXPECT_EQ(MacroStep::from_action_owned(std::move(copy)), step);
  }
}

TEST(MacroStepFromAction, CopiesCommonFields) {
  MacroAction a = action(1);
  a.description = "press";
  a.order = 0;
  a.is_optional = true;
  a.is_disabled = true;
  MacroStep s = MacroStep::from_action(a);
  EXPECT_EQ(s.id, "id");
  EXPECT_EQ(s.order, 0u);
  EXPECT_EQ(s.description, "press");
  EXPECT_EQ(s.timeout_ms, 5000u);
  EXPECT_TRUE(s.is_optional);
  EXPECT_TRUE(s.is_disabled);
  a.timeout_ms = 9;
  EXPECT_EQ(MacroStep::from_action(a).timeout_ms, 9u);
}

TEST(MacroStepInput, StepPassesUnchangedAndActionIsConverted) {
  MacroStep raw{"", 0, "", {P::Sleep{1, std::nullopt}}, 0, false, false};
  EXPECT_EQ(MacroStepInput{raw}.into_step(), raw);
  MacroAction a = action(5);
  EXPECT_EQ(MacroStepInput{a}.into_step(), MacroStep::from_action(a));
}

MacroSequence sequence(std::vector<MacroAction> actions) {
  MacroSequence s;
  s.id = "seq";
  s.name = "Seq";
  s.profile_id = "p";
  s.actions = std::move(actions);
  return s;
}

MacroAction nav(std::string id, std::uint32_t order, std::string url = "https://a.test") {
  MacroAction a;
  a.id = std::move(id);
  a.order = order;
  a.navigate_url = std::move(url);
  return a;
}

struct Expected {
  std::string step_id;
  std::uint32_t order;
  const char* code;
  const char* message;
};

void expect_issues(const MacroValidationReport& r, const std::vector<Expected>& want) {
  ASSERT_EQ(r.issues.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r.issues[i].step_id, want[i].step_id);
    EXPECT_EQ(r.issues[i].step_order, want[i].order);
    EXPECT_EQ(r.issues[i].code, want[i].code);
    EXPECT_EQ(r.issues[i].message, want[i].message);
  }
}

TEST(MacroValidationReport, StructuralChecks) {
  MacroAction blank_id = nav("  ", 3);
  MacroAction bad_type = nav("t", 4);
  bad_type.action_type = 10;
  MacroAction negative = nav("n", 5);
  negative.action_type = -3;
  auto r = MacroValidationReport::for_sequence(
      sequence({nav("a", 2), nav("b", 2), nav("a", 0), nav("", 0), blank_id, bad_type, negative}));
  expect_issues(r, {
                       {"b", 2, "DUPLICATE_ORDER", "Duplicate step order 2 at position 2"},
                       {"a", 3, "DUPLICATE_STEP_ID", "Duplicate step ID 'a' at position 3"},
                       {"step-4", 4, "MISSING_STEP_ID", "Step at position 4 lacks a stable UUID identity"},
                       {"  ", 3, "MISSING_STEP_ID", "Step at position 5 lacks a stable UUID identity"},
                       {"  ", 3, "MISSING_STEP_ID", "Macro step lacks a stable UUID identity"},
                       {"t", 4, "INVALID_ACTION_TYPE", "Unknown action type code 10"},
                       {"n", 5, "INVALID_ACTION_TYPE", "Unknown action type code -3"},
                   });
  EXPECT_EQ(r.issues[4].phase, ValidationPhase::Structural);
  EXPECT_EQ(r.error_count, 7u);
  EXPECT_EQ(r.warning_count, 0u);
  EXPECT_FALSE(r.is_valid);
  EXPECT_EQ(r.total_steps, 7u);
}

TEST(MacroValidationReport, SemanticChecks) {
  auto make = [](std::int32_t type, auto&& edit) {
    MacroAction a = action(type);
    a.order = 1;
    edit(a);
    return a;
  };
  const TriSelector blank{" ", "\t", std::nullopt};
  const TriSelector anchored{"", "", SemanticAnchor{}};
  const struct {
    const char* name;
    MacroAction in;
    const char* code;  // nullptr: no issue
    const char* message;
  } cases[] = {
      {"blank url", make(0, [](auto& a) { a.navigate_url = " "; }), "EMPTY_NAVIGATE_URL",
       "Navigate action requires a non-empty target URL"},
      {"upper-case scheme", make(0, [](auto& a) { a.navigate_url = " HTTP://a.test "; }), "UNUSUAL_URL_SCHEME",
       "URL 'HTTP://a.test' does not start with standard http:// or https:// scheme"},
      {"ftp", make(0, [](auto& a) { a.navigate_url = "ftp://x"; }), "UNUSUAL_URL_SCHEME",
       "URL 'ftp://x' does not start with standard http:// or https:// scheme"},
      {"one character", make(0, [](auto& a) { a.navigate_url = "{"; }), "UNUSUAL_URL_SCHEME",
       "URL '{' does not start with standard http:// or https:// scheme"},
      {"padded https", make(0, [](auto& a) { a.navigate_url = "  https://a.test  "; }), nullptr, nullptr},
      {"template", make(0, [](auto& a) { a.navigate_url = "{{start}}"; }), nullptr, nullptr},
      {"about and chrome", make(0, [](auto& a) { a.text_value = "chrome://version"; }), nullptr, nullptr},
      {"double click blank", make(2, [&](auto& a) { a.target_element = blank; }), "MISSING_TARGET_SELECTOR",
       "DoubleClick action requires a valid target element selector"},
      {"click blank", make(1, [&](auto& a) { a.target_element = blank; }), "MISSING_TARGET_SELECTOR",
       "Click action requires a valid target element selector"},
      {"hover without target", make(3, [](auto&) {}), "MISSING_TARGET_SELECTOR",
       "Hover action requires a valid target element selector"},
      {"click anchored", make(1, [&](auto& a) { a.target_element = anchored; }), nullptr, nullptr},
      {"wait anchored", make(8, [&](auto& a) { a.target_element = anchored; }), "MISSING_WAIT_TARGET",
       "WaitElement requires target selector to poll"},
      {"extract blank", make(9, [](auto&) {}), "MISSING_EXTRACT_TARGET",
       "ExtractText requires target element to extract from"},
      {"type one blank", make(4, [](auto& a) { a.text_value = " "; }), nullptr, nullptr},
      {"type variable only", make(4, [](auto& a) { a.variable_name = "v"; }), nullptr, nullptr},
      {"type nothing", make(4, [](auto& a) { a.variable_name = ""; }), "EMPTY_TYPE_TEXT",
       "Type action requires non-empty textValue or variableName"},
      {"type blank variable", make(4, [](auto& a) { a.variable_name = "  "; }), "EMPTY_TYPE_TEXT",
       "Type action requires non-empty textValue or variableName"},
      {"key empty gets Enter", make(5, [](auto&) {}), nullptr, nullptr},
      {"key blank", make(5, [](auto& a) { a.key_name = " "; }), "EMPTY_KEY_NAME",
       "Keypress action requires a valid key name (e.g. 'Enter', 'Tab')"},
      {"scroll", make(6, [](auto&) {}), nullptr, nullptr},
      {"sleep", make(7, [](auto&) {}), nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = MacroValidationReport::for_sequence(sequence({c.in}));
    if (!c.code) {
      EXPECT_TRUE(r.issues.empty()) << r.issues[0].code;
      continue;
    }
    ASSERT_EQ(r.issues.size(), 1u);
    EXPECT_EQ(r.issues[0].code, c.code);
    EXPECT_EQ(r.issues[0].message, c.message);
    EXPECT_EQ(r.issues[0].phase, ValidationPhase::Semantic);
    const bool warning = std::string_view(c.code) == "UNUSUAL_URL_SCHEME";
    EXPECT_EQ(r.issues[0].level, warning ? ValidationLevel::Warning : ValidationLevel::Error);
    EXPECT_EQ(r.is_valid, warning);
    EXPECT_EQ(r.warning_count, warning ? 1u : 0u);
  }
}

TEST(MacroStepSemanticIssues, NamesAnUnnamedStepByItsOrder) {
  MacroStep s{"", 7, "", {P::Navigate{""}}, 0, false, false};
  auto issues = s.semantic_issues();
  ASSERT_EQ(issues.size(), 2u);
  EXPECT_EQ(issues[0].step_id, "step-7");
  EXPECT_EQ(issues[0].code, "MISSING_STEP_ID");
  EXPECT_EQ(issues[1].code, "EMPTY_NAVIGATE_URL");
}

std::vector<std::string> runnable_ids(const MacroExecutionPlan& p) {
  std::vector<std::string> out;
  for (const auto& s : p.runnable_steps) out.push_back(s.step_id);
  return out;
}

TEST(MacroExecutionPlan, EmptySequence) {
  auto [plan, report] = MacroExecutionPlan::from_sequence(sequence({}));
  EXPECT_TRUE(report.is_valid);
  EXPECT_EQ(report.total_steps, 0u);
  EXPECT_EQ(plan.total_sequence_steps, 0u);
  EXPECT_TRUE(plan.runnable_steps.empty() && plan.skipped_step_ids.empty() && plan.invalid_step_ids.empty());
  EXPECT_EQ(plan.sequence_id, "seq");
  EXPECT_EQ(plan.sequence_name, "Seq");
  EXPECT_EQ(plan.profile_id, "p");
}

TEST(MacroExecutionPlan, OrdersRunnableStepsAndFillsMissingOrders) {
  auto [plan, report] =
      MacroExecutionPlan::from_sequence(sequence({nav("c", 3), nav("none", 0), nav("a", 1), nav("b", 2)}));
  EXPECT_EQ(runnable_ids(plan), (std::vector<std::string>{"a", "b", "c", "none"}));
  for (std::size_t i = 0; i < plan.runnable_steps.size(); ++i) {
    EXPECT_EQ(plan.runnable_steps[i].execution_index, i);
    EXPECT_EQ(plan.runnable_steps[i].original_order, i + 1);
    EXPECT_EQ(plan.runnable_steps[i].action.order, i + 1);
  }
  EXPECT_TRUE(report.issues.empty());
}

TEST(MacroExecutionPlan, SplitsInvalidSkippedAndRunnable) {
  MacroAction disabled = nav("off", 3);
  disabled.is_disabled = true;
  MacroAction disabled_bad = nav("offbad", 4, "");
  disabled_bad.is_disabled = true;
  MacroAction warned = nav("warn", 5, "ftp://x");
  warned.is_optional = true;
  auto [plan, report] = MacroExecutionPlan::from_sequence(
      sequence({nav("x", 2), nav("y", 2), disabled, disabled_bad, warned, nav("d", 6), nav("d", 7), nav("z", 8)}));
  EXPECT_EQ(runnable_ids(plan), (std::vector<std::string>{"x", "warn", "z"}));
  EXPECT_EQ(plan.runnable_steps[1].execution_index, 1u);
  EXPECT_TRUE(plan.runnable_steps[1].is_optional);
  EXPECT_EQ(plan.skipped_step_ids, (std::vector<std::string>{"off"}));
  EXPECT_EQ(plan.invalid_step_ids, (std::vector<std::string>{"y", "offbad", "d", "d"}));
  EXPECT_EQ(plan.total_sequence_steps,
            plan.runnable_steps.size() + plan.skipped_step_ids.size() + plan.invalid_step_ids.size());
  EXPECT_EQ(report.warning_count, 1u);
}

TEST(MacroExecutionPlan, UnnamedActionUsesItsStoredPosition) {
  auto [plan, report] = MacroExecutionPlan::from_sequence(sequence({nav("b", 2), nav("", 3), nav("a", 1)}));
  ASSERT_EQ(report.issues.size(), 1u);
  EXPECT_EQ(report.issues[0].step_id, "step-2");
  EXPECT_EQ(plan.invalid_step_ids, (std::vector<std::string>{"step-2"}));
  EXPECT_EQ(runnable_ids(plan), (std::vector<std::string>{"a", "b"}));
}

TEST(MacroExecutionPlan, GeneratedIdentityNeverCollidesWithARealOne) {
  // The action really named "step-1" is faultless and must run; the unnamed action at
  // position 1 must not drag it into the invalid list.
  auto [plan, report] = MacroExecutionPlan::from_sequence(sequence({nav("", 1), nav("step-1", 2), nav("step-1-2", 3)}));
  ASSERT_EQ(report.issues.size(), 1u);
  EXPECT_EQ(report.issues[0].step_id, "step-1-3");
  EXPECT_EQ(plan.invalid_step_ids, (std::vector<std::string>{"step-1-3"}));
  EXPECT_EQ(runnable_ids(plan), (std::vector<std::string>{"step-1", "step-1-2"}));
}

}  // namespace
}  // namespace brindlecrest::proto
