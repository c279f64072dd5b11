// Reading a model's tool-call arguments, and checking its workflow plans.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/agent/plan_check.hpp"
#include "app/agent/plan_records.hpp"
#include "app/agent/planner.hpp"

namespace brindlecrest::app::agent {
namespace {

using plan::check_plan;

// Reads T, giving "" on success or the error's text.
template <class T>
std::string read_error(std::string_view text) {
  // Every row that calls this has to fail in the reader to give text. An accepted input comes back
  // as "", which the position check in the test below then reports as a failure.
  auto r = read_tool_arguments<T>(text);
  return r ? std::string() : r.error().display();
}

// Accepted input: an unknown field such as extra or version is skipped, a left out field takes its
// empty value, and the fields may also come as an array in declaration order. The refusals are in
// the next test.
TEST(ToolArguments, ReadByOneRuleSet) {
  auto ask = read_tool_arguments<AskArgs>(R"({"question":"Which shop?","extra":[1,2]})");
  ASSERT_TRUE(ask);
  EXPECT_EQ(ask->question, "Which shop?");

  // Only name and steps are given. The description reads as "", the parameters as an empty list,
  // and the step's selector, label and value as "".
  auto plan = read_tool_arguments<RawWorkflowPlan>(R"({"name":"n","steps":[{"action":"click"}],"version":3})");
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->description, "");
  EXPECT_TRUE(plan->parameters.empty());
  ASSERT_EQ(plan->steps.size(), 1u);
  EXPECT_EQ(plan->steps[0], (RawPlanStep{"click", "", "", ""}));

  // The array form is positional: name, description, parameters, steps.
  auto array_form = read_tool_arguments<RawWorkflowPlan>(R"(["n", "", [], []])");
  ASSERT_TRUE(array_form);
  EXPECT_EQ(array_form->name, "n");

  // Both report types accept an empty object, so a call without arguments reads as no findings and
  // as confidence 0, not as an error.
  auto empty_report = read_tool_arguments<ReportedFindings>("{}");
  ASSERT_TRUE(empty_report);
  EXPECT_TRUE(empty_report->findings.empty());
  auto empty_diagnosis = read_tool_arguments<ReportedDiagnosis>("{}");
  ASSERT_TRUE(empty_diagnosis);
  EXPECT_EQ(empty_diagnosis->confidence, 0);

  // delta_y takes exponent notation and a minus sign: 2.5e2 is 2.5 times 100, so 250. The ms field
  // of WaitArgs is stricter and refuses a sign or a fraction, as the next test shows.
  auto scroll = read_tool_arguments<ScrollArgs>(R"({"delta_y":2.5e2})");
  ASSERT_TRUE(scroll);
  EXPECT_EQ(scroll->delta_y, 250.0);
  EXPECT_EQ(read_tool_arguments<ScrollArgs>(R"({"delta_y":-400})")->delta_y, -400.0);
  EXPECT_EQ(read_tool_arguments<WaitArgs>(R"({"ms":1500})")->ms, 1500u);
  EXPECT_EQ(read_tool_arguments<ReportedDiagnosis>(R"({"confidence":-3})")->confidence, -3);
  // Blanks, line breaks and tabs after the closing brace are accepted. Any other text there is
  // refused as trailing characters.
  EXPECT_TRUE(read_tool_arguments<AskArgs>("{\"question\":\"q\"}  \n\r\t"));
}

// The reader does not convert between types: a number or null is not taken as text, null is not an
// empty list, and "1500" in quotes is not a number. Each refusal also says where in the input it
// happened.
TEST(ToolArguments, RefusalsNameTheFaultAndItsPlace) {
  struct Case {
    std::string name;
    std::string error;
  };
  // The checks after the loop pick rows by index (0 to 3 and 11), so a new row belongs at the end.
  // The huge confidence is 2 to the power of 63, one more than a signed 64-bit integer can hold.
  const std::vector<Case> cases = {
      {"duplicate", read_error<AskArgs>(R"({"question":"a","question":"b"})")},
      {"missing", read_error<UrlArgs>("{}")},
      {"short array", read_error<RawWorkflowPlan>(R"(["n"])")},
      {"number as text", read_error<RawPlanStep>(R"({"action":"type","value":42})")},
      {"null as text", read_error<RawPlanStep>(R"({"action":"type","value":null})")},
      {"null list", read_error<ReportedFindings>(R"({"findings":null})")},
      {"negative ms", read_error<WaitArgs>(R"({"ms":-1})")},
      {"fraction ms", read_error<WaitArgs>(R"({"ms":1.5})")},
      {"text ms", read_error<WaitArgs>(R"({"ms":"1500"})")},
      {"fraction confidence", read_error<ReportedDiagnosis>(R"({"confidence":2.5})")},
      {"huge confidence", read_error<ReportedDiagnosis>(R"({"confidence":9223372036854775808})")},
      {"trailing", read_error<AskArgs>(R"({"question":"q"}x)")},
      {"cut off", read_error<AskArgs>(R"({"question":)")},
      {"scalar", read_error<AskArgs>("7")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(c.error.find(" at line 1 column "), std::string::npos) << c.error;
  }
  EXPECT_TRUE(cases[0].error.starts_with("duplicate field `question`")) << cases[0].error;
  EXPECT_TRUE(cases[1].error.starts_with("missing field `url`")) << cases[1].error;
  // The 3 is not the length of the array, which is 1. It matches the index of steps: description
  // (1) and parameters (2) may be left out, so steps is the first element whose absence is an
  // error.
  EXPECT_TRUE(cases[2].error.starts_with("invalid length 3, expected struct RawWorkflowPlan with 4 elements"))
      << cases[2].error;
  EXPECT_TRUE(cases[3].error.starts_with("invalid type: ")) << cases[3].error;
  EXPECT_TRUE(cases[11].error.starts_with("trailing characters")) << cases[11].error;

  // Here the question is a number. read_ask_arguments passes the reader's text on inside an
  // LlmError, with the tool's name in front, so the message tells which call was malformed.
  const llm::ToolCall call{"c1", "ask_user", R"({"question":1})"};
  auto read = draft::read_ask_arguments(call);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, llm::LlmError::Kind::UnreadableResponse);
  EXPECT_TRUE(read.error().display().starts_with("The AI provider returned a response that could not be read: "
                                                 "arguments of tool call 'ask_user' are not valid: invalid type"))
      << read.error().display();
}

// The columns keep their places when a value is empty. An empty group leaves two blanks between
// the bars, no parameters reads as "none", and an empty last column of a run as "-".
TEST(ToolArguments, ListingLines) {
  EXPECT_EQ(profile_line({"p1", "Shop", "g1", true, false}), "p1 | Shop | g1 | running | no proxy");
  EXPECT_EQ(profile_line({"p2", "Mail", "", false, true}), "p2 | Mail |  | stopped | proxy");
  EXPECT_EQ(workflow_line({"w1", "Login", 4, {}}), "w1 | Login | 4 steps | parameters: none");
  EXPECT_EQ(workflow_line({"w2", "Buy", 7, {"email", "code"}}), "w2 | Buy | 7 steps | parameters: email, code");
  EXPECT_EQ(run_line({"r1", "Login", "Failed", "2026-01-02T03:04:05Z", "Element not found"}),
            "r1 | Login | Failed | 2026-01-02T03:04:05Z | Element not found");
  EXPECT_EQ(run_line({"r2", "w9", "Completed", "t", ""}), "r2 | w9 | Completed | t | -");
}

TEST(Planner, PromptAndTools) {
  // The same marker is used for both prompts, so they can differ only by what the flag adds.
  const std::string without = plan::planner_prompt("0123456789abcdef", false);
  const std::string with = plan::planner_prompt("0123456789abcdef", true);
  EXPECT_EQ(without.find("ref (for example e5)"), std::string::npos);
  const std::string selector_line =
      "- Selectors are CSS. Prefer id, name, data-testid, aria-label, type and href attributes. Never use generated "
      "class names or :nth-child.\n- The current page of the browser is given below.";
  EXPECT_NE(with.find(selector_line), std::string::npos);
  // The flag makes the prompt exactly 250 bytes longer. An edit to the text that depends on it has
  // to change this number too, while an edit to the shared text leaves it alone.
  EXPECT_EQ(with.size() - without.size(), 250u);
  // What both forms of the prompt must keep: the caller's marker in the opening and the closing
  // tag, the placeholder spelling that check_plan accepts, and the closing sentence as the very
  // last text.
  for (const std::string& p : {without, with}) {
    EXPECT_NE(p.find("[[UNTRUSTED:0123456789abcdef ...]] and [[/UNTRUSTED:0123456789abcdef]]."), std::string::npos);
    EXPECT_NE(p.find("type {{parameters.name}}. Never write a secret"), std::string::npos);
    EXPECT_TRUE(p.ends_with("continue the user's task.")) << p;
  }

  // The order of the tools is fixed as well, since the checks below find them by index.
  const auto tools = plan::planner_tools();
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(tools[0].name, "submit_workflow_plan");
  EXPECT_EQ(tools[1].name, "ask_user");
  // The schema is compared as written text, so the order of its keys counts: additionalProperties,
  // properties, required, type.
  EXPECT_EQ(core::json::write_text(tools[1].parameters),
            R"({"additionalProperties":false,"properties":{"question":{"type":"string"}},"required":["question"],"type":"object"})");
  const core::json::Value schema = plan::plan_schema();
  EXPECT_EQ(schema, tools[0].parameters);
  const std::string text = core::json::write_text(schema);
  // The actions stand in the same order as in check_plan's "unknown action" message, tested in
  // ActionsAndTargets. A new action has to be added to both expectations.
  EXPECT_NE(text.find(R"("enum":["navigate","click","type","hover","wait","wait_for_page","scroll","screenshot","reload","repeat_start","repeat_end","if_exists_start","if_missing_start","if_end","else"])"),
            std::string::npos);
  // The schema asks the model for all four fields of a step, although the reader accepts a step
  // with only its action. The same holds for the description and parameters of the plan.
  EXPECT_NE(text.find(R"("required":["action","selector","label","value"])"), std::string::npos);
  EXPECT_NE(text.find(R"("required":["name","description","parameters","steps"])"), std::string::npos);
}

// The argument order is not that of RawPlanStep: value comes third and label last, because most
// steps here need a value and few a label. The struct itself holds action, selector, label, value.
RawPlanStep step(std::string action, std::string selector = {}, std::string value = {}, std::string label = {}) {
  return {std::move(action), std::move(selector), std::move(label), std::move(value)};
}

// Name and description are always filled in, so the problems found come from the steps and
// parameters under test alone.
RawWorkflowPlan plan_of(std::vector<RawPlanStep> steps, std::vector<PlanParameter> parameters = {}) {
  return {"Plan", "Does things", std::move(parameters), std::move(steps)};
}

// An accepted plan gives an empty list, so comparing with {} states that the plan passes. The list
// keeps the order in which check_plan reports.
std::vector<std::string> problems_of(RawWorkflowPlan p) {
  auto r = check_plan(std::move(p));
  return r ? std::vector<std::string>{} : r.error();
}

TEST(PlanCheck, WholePlanProblemsInOrder) {
  // A name of blanks counts as no name, and the check goes on after it: the missing steps are
  // reported in the same answer.
  EXPECT_EQ(problems_of({" ", "", {}, {}}),
            (std::vector<std::string>{"the workflow needs a name", "the plan has no steps"}));

  // One step over the limit of 60. The last one has an unknown action, yet only the size is
  // reported: a plan that is too long does not get its steps checked.
  std::vector<RawPlanStep> many(60, step("reload"));
  many.push_back(step("fly"));
  EXPECT_EQ(problems_of(plan_of(many)), (std::vector<std::string>{"the plan has 61 steps; the maximum is 60"}));

  // Too many parameters, unlike too many steps, does not end the check. The 22 problems are the
  // limit itself, which comes first, and one for each of the 21 names that no step uses.
  std::vector<PlanParameter> params;
  for (int i = 0; i < 21; ++i) params.push_back({"p" + std::to_string(i), "P"});
  const auto too_many = problems_of(plan_of({step("reload")}, params));
  EXPECT_EQ(too_many.front(), "the plan has 21 parameters; the maximum is 20");
  EXPECT_EQ(too_many.size(), 22u);  // and each of them unused

  // All 41 characters are allowed ones, so this name is refused for its length alone. The message
  // is the general one about names and does not mention length.
  const std::string forty_one(41, 'a');
  const auto names = problems_of(plan_of(
      {step("type", "#u", "{{parameters.user_name}}")},
      {{"user_name", "U"}, {"User", ""}, {"1st", ""}, {"_x", ""}, {"a-b", ""}, {"", ""}, {forty_one, ""},
       {"user_name", ""}, {"spare", ""}}));
  const std::string rule = "' must be lowercase letters, digits and '_' and start with a letter";
  // A parameter gives one problem at most: a badly formed name is not also called unused, and the
  // second user_name is reported as a repeat only. The first user_name is used by the step and
  // gives none.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "parameter name 'User" + rule, "parameter name '1st" + rule, "parameter name '_x" + rule,
                       "parameter name 'a-b" + rule, "parameter name '" + rule, "parameter name '" + forty_one + rule,
                       "parameter 'user_name' is declared twice",
                       "parameter 'spare' is declared but no step uses {{parameters.spare}}"}));
}

TEST(PlanCheck, PlaceholdersAndStepValues) {
  // Steps 1 and 2 spell the prefix as param or parameter, or put blanks inside the braces, and
  // still count as uses of email, which is why it is not reported as unused. Step 5 never closes
  // its braces and is taken as plain text. Step 6 shows that selectors are searched as well as
  // values.
  const auto placeholders = problems_of(plan_of(
      {step("type", "#a", "{{param.email}}"), step("type", "#b", "{{parameter.email}} and {{ parameters.email }}"),
       step("type", "#c", "{{email}}"), step("type", "#d", "{{parameters.}}"), step("type", "#e", "{{parameters.a"),
       step("type", "{{parameters.field}}", "x")},
      {{"email", "E"}}));
  EXPECT_EQ(placeholders,
            (std::vector<std::string>{
                "step 3 (type): placeholder '{{email}}' must have the form {{parameters.name}}",
                "step 4 (type): uses {{parameters.}} but no parameter '' is declared",
                "step 6 (type): uses {{parameters.field}} but no parameter 'field' is declared"}));

  struct Case {
    std::string action;
    std::string value;
    bool ok;
  };
  // The wait rows try both sides of 1 to 60000: whole numbers only, with a leading plus and blanks
  // around it accepted. A scroll may be negative or a fraction but must be finite and not zero, so
  // "-0" fails, and so does "1e999", which is too large for a double.
  const std::vector<Case> values = {
      {"wait", "0", false},        {"wait", "60001", false}, {"wait", "-5", false},   {"wait", "1.5", false},
      {"wait", "abc", false},      {"wait", "+500", true},   {"wait", " 60000 ", true},
      {"scroll", "0", false},      {"scroll", "-0", false},  {"scroll", "inf", false}, {"scroll", "NaN", false},
      {"scroll", "100001", false}, {"scroll", "", false},    {"scroll", "-300", true}, {"scroll", "2.5", true},
      {"scroll", "1e3", true},     {"scroll", "1e999", false},
      {"navigate", "https://a.example", true}, {"navigate", "{{parameters.start_url}}", true},
      {"navigate", "a.example", false},
  };
  for (const Case& c : values) {
    // The parameter is declared only for the row that uses it. Declared for the others it would be
    // reported as unused, and left out here it would be undeclared, so either way the row would
    // fail for a reason that is not its value.
    auto r = check_plan(plan_of({step(c.action, "", c.value)}, c.action == "navigate" && c.ok && c.value[0] == '{'
                                                                 ? std::vector<PlanParameter>{{"start_url", "Start"}}
                                                                 : std::vector<PlanParameter>{}));
    EXPECT_EQ(r.has_value(), c.ok) << c.action << " " << c.value;
  }
  // The table only tells accepted from refused. These three fix the wording, which names the step
  // by its number and action; for navigate it also quotes the scheme that was refused.
  EXPECT_EQ(problems_of(plan_of({step("wait", "", "0")})),
            (std::vector<std::string>{"step 1 (wait): value must be a number of milliseconds between 1 and 60000"}));
  EXPECT_EQ(problems_of(plan_of({step("scroll", "", "0")})),
            (std::vector<std::string>{"step 1 (scroll): value must be a non-zero number of pixels"}));
  EXPECT_EQ(problems_of(plan_of({step("navigate", "", "ftp://x.example")})),
            (std::vector<std::string>{"step 1 (navigate): only http and https URLs can be opened, not 'ftp:'"}));
}

TEST(PlanCheck, ActionsAndTargets) {
  // Action, selector and label are trimmed and the action's case is ignored. The last step's label
  // holds a placeholder for a parameter that is not declared, and the plan still passes: labels
  // are not searched for placeholders.
  auto r = check_plan(plan_of({step(" CLICK ", " #buy ", "", "  Buy now "), step("Click", "#x"),
                               step("type", "#q", ""), step("hover", "#m", "", std::string(81, 'l')),
                               step("hover", "#n", "", "{{parameters.x}}")}));
  ASSERT_TRUE(r) << r.error().front();
  ASSERT_EQ(r->blocks.size(), 5u);
  EXPECT_EQ(std::get<plan::PlanBlock::Click>(r->blocks[0].value).target,
            (proto::SelectorConfig{"#buy", std::nullopt, std::string("Buy now")}));
  // An empty value is a valid text for type, unlike for scroll, where it is refused.
  EXPECT_EQ(std::get<plan::PlanBlock::Type>(r->blocks[2].value).text, "");
  // A label of 81 characters does not fail the plan. The step simply gets no anchor, where the
  // short label of the first step became one.
  EXPECT_FALSE(std::get<plan::PlanBlock::Hover>(r->blocks[3].value).target.semantic_anchor);

  // The problems show the action as it was understood, so "Jump" is reported as "jump". The
  // selector of one blank is empty once trimmed.
  EXPECT_EQ(problems_of(plan_of({step("click", " "), step("Jump")})),
            (std::vector<std::string>{
                "step 1 (click): needs a CSS selector",
                "step 2 (jump): unknown action; use one of: navigate, click, type, hover, wait, wait_for_page, "
                "scroll, screenshot, reload, repeat_start, repeat_end, if_exists_start, if_missing_start, if_end, "
                "else"}));
}

// Each case lists all problems of its plan, so it also shows what is not reported: one mistake in
// a block should not bring up further complaints about the ends that follow it.
TEST(PlanCheck, BlocksNestAndCloseByTheirRules) {
  struct Case {
    std::string name;
    std::vector<RawPlanStep> steps;
    std::vector<std::string> problems;
  };
  // A block refused for its depth still waits for its end: in the first case the if_end at step 6
  // belongs to step 4, so steps 7 to 9 close the three outer blocks without a problem. A wrong end
  // leaves an accepted block open, which is then also reported as never closed. For a refused
  // block it counts as the end: in the case with if_end at step 5, the three repeat_end steps are
  // just enough for steps 3, 2 and 1.
  const std::vector<Case> cases = {
      {"three levels and a refused fourth",
       {step("repeat_start", "", "2"), step("if_exists_start", "#a"), step("repeat_start", "", "2"),
        step("if_missing_start", "#b"), step("click", "#c"), step("if_end"), step("repeat_end"), step("if_end"),
        step("repeat_end")},
       {"step 4 (if_missing_start): blocks can be nested at most 3 levels deep, so this if block cannot start: the "
        "blocks around it were opened at steps 1, 2, 3"}},
      {"two elses",
       {step("if_exists_start", "#a"), step("click", "#b"), step("else"), step("click", "#c"), step("else"),
        step("if_end")},
       {"step 5 (else): the if block opened at step 1 already has an else"}},
      {"else in a repeat",
       {step("repeat_start", "", "2"), step("click", "#b"), step("else"), step("repeat_end")},
       {"step 3 (else): an else must be inside an if block, and the innermost open block here is the repeat block "
        "opened at step 1"}},
      {"stray else and ends",
       {step("else"), step("repeat_end"), step("if_end"), step("click", "#a")},
       {"step 1 (else): there is no open if block for this else", "step 2 (repeat_end): there is no open repeat_start to close",
        "step 3 (if_end): there is no open if_exists_start or if_missing_start to close"}},
      {"wrong end then never closed",
       {step("repeat_start", "", "3"), step("click", "#a"), step("if_end")},
       {"step 3 (if_end): the repeat block opened at step 1 must be closed by a repeat_end",
        "step 1 (repeat_start): the repeat block is never closed; add a repeat_end after its steps"}},
      {"empty blocks",
       {step("repeat_start", "", "2"), step("repeat_end"), step("if_exists_start", "#a"), step("if_end")},
       {"step 2 (repeat_end): the repeat block opened at step 1 has no steps inside it",
        "step 4 (if_end): the if block opened at step 3 has no steps inside it"}},
      {"bad count and selector still collect their steps",
       {step("repeat_start", "", "1"), step("if_exists_start", ""), step("click", "#a"), step("if_end"),
        step("if_missing_start", "{{parameters.x}}"), step("click", "#b"), step("if_end"), step("repeat_end"),
        step("repeat_start", "", "101"), step("click", "#c"), step("repeat_end")},
       {"step 1 (repeat_start): value must be a whole number of times from 2 to 100",
        "step 2 (if_exists_start): needs a CSS selector for the element to check",
        "step 5 (if_missing_start): uses {{parameters.x}} but no parameter 'x' is declared",
        "step 5 (if_missing_start): the selector cannot contain {{...}}: the check is written into the script as it "
        "is, so a placeholder would be filled in there",
        // both if blocks were dropped, which leaves the repeat empty
        "step 8 (repeat_end): the repeat block opened at step 1 has no steps inside it",
        "step 9 (repeat_start): value must be a whole number of times from 2 to 100"}},
      {"refused block closed by the wrong end",
       {step("repeat_start", "", "2"), step("repeat_start", "", "2"), step("repeat_start", "", "2"),
        step("repeat_start", "", "2"), step("if_end"), step("click", "#a"), step("repeat_end"), step("repeat_end"),
        step("repeat_end")},
       {"step 4 (repeat_start): blocks can be nested at most 3 levels deep, so this repeat block cannot start: the "
        "blocks around it were opened at steps 1, 2, 3",
        "step 5 (if_end): does not close the block opened at step 4, which is closed by repeat_end"}},
      {"only an else part", {step("if_missing_start", "#a"), step("else"), step("click", "#b"), step("if_end")}, {}},
  };
  // The last case expects no problems: an if block may have nothing before its else, as long as
  // the else part has a step.
  for (const Case& c : cases) EXPECT_EQ(problems_of(plan_of(c.steps)), c.problems) << c.name;
}

TEST(PlanCheck, SizeCountsEveryRepetition) {
  // A repeat of 100 around one click, inside a repeat whose count the caller chooses.
  auto nested = [](std::string outer) {
    return plan_of({step("repeat_start", "", outer), step("repeat_start", "", "100"), step("click", "#a"),
                    step("repeat_end"), step("repeat_end")});
  };
  auto ok = check_plan(nested("3"));
  ASSERT_TRUE(ok);
  // Both totals fit a repeat that costs 1, plus its count times its body and 1 more. The inner one
  // is 1 + 100 * (1 + 1) = 201 and the outer one 1 + 3 * (201 + 1) = 607. With 50 outside it is 1
  // + 50 * 202 = 10101, which is over the limit of 5000.
  EXPECT_EQ(plan::expanded_step_count(ok->blocks), 607u);
  // This count ignores repetition and the blocks themselves, which leaves the one click.
  EXPECT_EQ(plan::count_plan_steps(ok->blocks), 1u);
  EXPECT_EQ(problems_of(nested("50")),
            (std::vector<std::string>{"the plan would run about 10101 steps counting every repetition; the limit is "
                                      "5000, so lower the repeat counts"}));
}

TEST(PlanCheck, SelectorStepsFollowTheRawSteps) {
  // An if block with both branches, then a repeat, so the walk has to go into each kind of nested
  // list.
  auto r = check_plan(plan_of({step("navigate", "", "https://a.example"), step("if_exists_start", "#cookie"),
                               step("click", "#accept"), step("else"), step("hover", "#menu"), step("if_end"),
                               step("repeat_start", "", "2"), step("type", "#q", "x"), step("repeat_end")}));
  ASSERT_TRUE(r);
  std::vector<std::string> primaries;
  // The selectors come in the order of the raw steps: the if's own check first, then its branch,
  // then the else branch, then the body of the repeat. A caller can pair them one by one with the
  // raw steps for which action_takes_selector is true.
  for (proto::SelectorConfig* s : plan::selector_steps(*r)) primaries.push_back(s->primary);
  EXPECT_EQ(primaries, (std::vector<std::string>{"#cookie", "#accept", "#menu", "#q"}));
  // Navigate, click, hover and type. The if is not counted, although its selector is in the list
  // above.
  EXPECT_EQ(plan::count_plan_steps(r->blocks), 4u);
  // The name is trimmed and its case ignored, as check_plan does, so raw action names can be
  // passed as the model wrote them.
  EXPECT_TRUE(plan::action_takes_selector(" If_Missing_Start "));
  EXPECT_FALSE(plan::action_takes_selector("navigate"));
}

}  // namespace
}  // namespace brindlecrest::app::agent
