/*
 * Pins down the rules of a workflow's pure logic without a browser: comparing values, reading
 * operands through the scopes, stepping loops, settling parameters and guarding scripts. Most
 * tests are tables or small scenarios that build fresh scopes and compare exact results. The loop
 * tests share a driver that calls loop_step repeatedly, as a run would, and keeps what each pass
 * could see.
 */
#include "browser/workflow/conditions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser/workflow/guarded_script.hpp"
#include "core/json/value.hpp"

namespace brindlecrest::browser::workflow {
namespace {

using core::json::Value;
using proto::ComparisonOperator;
using Op = ComparisonOperator;

// The parse result is used without a check, so `text` must be valid JSON.
Value json(const char* text) { return *core::json::parse(text); }

// Each row reads left, operator, right. Both sides go through the JSON parser, so 1 and 1.0 arrive
// as different representations and a text needs its own quotes.
TEST(CompareValues, OperatorsOverKindsAndRepresentations) {
  struct Case {
    const char* left;
    Op op;
    const char* right;
    bool expected;
  };
  // Equality is strict about representation while ordering compares amounts, so 1 and 1.0 are
  // unequal yet both >= and <=. The rows around 9007199254740992 show the same split: the next
  // integer is unequal, but as a double it rounds to the same number. Exists looks at the left
  // side alone, and the order of an object's keys does not matter.
  const std::vector<Case> cases = {
      {"1", Op::Eq, "1.0", false},  // same number, other representation
      {"1", Op::NotEq, "1.0", true},
      {"1", Op::Gte, "1.0", true},
      {"1", Op::Lte, "1.0", true},
      {"\"5\"", Op::Eq, "5", false},  // a text is never a number
      {"\"5\"", Op::Gt, "4", false},
      {"\"5\"", Op::Lt, "6", false},
      {"9007199254740992", Op::Eq, "9007199254740993", false},
      {"9007199254740992", Op::Gte, "9007199254740993", true},
      {"9007199254740992", Op::Lte, "9007199254740993", true},
      {"-1", Op::Lt, "0", true},
      {"2.5", Op::Gt, "2", true},
      {"\"abc\"", Op::Contains, "\"\"", true},
      {"\"\"", Op::Contains, "\"\"", true},
      {"3", Op::Contains, "\"\"", false},
      {"[\"a\"]", Op::Contains, "\"a\"", false},
      {"\"HELLO\"", Op::Contains, "\"hello\"", false},
      {"\"say hello\"", Op::Contains, "\"hello\"", true},
      {"null", Op::Exists, "1", false},
      {"\"\"", Op::Exists, "null", true},
      {"0", Op::Exists, "null", true},
      {"[]", Op::Exists, "null", true},
      {"{\"b\":1,\"a\":[1,2]}", Op::Eq, "{\"a\":[1,2],\"b\":1}", true},
      {"{\"a\":1}", Op::Eq, "{\"a\":1,\"b\":2}", false},
      {"[1,2]", Op::Eq, "[1,2.0]", false},
      {"null", Op::Eq, "null", true},
      {"null", Op::Gt, "null", false},
      {"true", Op::Eq, "true", true},
      {"true", Op::NotEq, "\"true\"", true},
  };
  for (const auto& c : cases) {
    // The operator is printed as its number, since an enum class has no stream output of its own.
    EXPECT_EQ(compare_values(json(c.left), c.op, json(c.right)), c.expected)
        << c.left << " op " << static_cast<int>(c.op) << " " << c.right;
  }
}

// "count" is found by its bare name and under "var", but not under "param", because it was set as
// a variable. An empty text exists; a variable holding null does not.
TEST(EvaluateCondition, VariablesReadThroughTheScopes) {
  proto::VariableScopes scopes;
  scopes.set_variable("count", Value(3));
  scopes.set_variable("empty", Value(""));
  scopes.set_variable("nothing", Value());
  const auto var = [](std::vector<std::string> keys) { return proto::Operand::variable(proto::VariablePath{std::move(keys)}); };
  const auto lit = [](Value v) { return proto::Operand::literal(std::move(v)); };
  EXPECT_TRUE(evaluate_condition({var({"count"}), Op::Gte, lit(Value(3))}, scopes));
  EXPECT_TRUE(evaluate_condition({var({"var", "count"}), Op::Eq, lit(Value(3))}, scopes));
  EXPECT_FALSE(evaluate_condition({var({"param", "count"}), Op::Exists, lit(Value())}, scopes));
  EXPECT_TRUE(evaluate_condition({var({"empty"}), Op::Exists, lit(Value())}, scopes));
  EXPECT_FALSE(evaluate_condition({var({"nothing"}), Op::Exists, lit(Value())}, scopes));
  // Two missing variables are both null.
  EXPECT_TRUE(evaluate_condition({var({"a"}), Op::Eq, var({"b"})}, scopes));
  EXPECT_FALSE(evaluate_condition({var({"a"}), Op::Gt, var({"b"})}, scopes));
}

// Visits one Loop node the way the run loop does until it leaves, recording each pass.
struct Passes {
  std::vector<std::string> index;      // "loop_index" on each pass
  std::vector<std::string> iteration;  // "loop_iteration" on each pass ("-" when unset)
  std::vector<std::string> item;       // the item variable on each pass
  // Counts the leaving visit too, so it is one more than the passes when the loop ends by itself.
  std::size_t visits = 0;
};

// Only the ids that loop_step chooses between are filled in. The bound on visits keeps a loop that
// fails to leave from hanging the test.
Passes drive(const proto::LoopKind& kind, proto::VariableScopes& scopes, LoopCounters& counters,
             std::size_t max_visits = 50) {
  proto::CompiledNode node;
  node.id = proto::StepId("loop");
  node.loop_body = proto::StepId("body");
  node.loop_exit = proto::StepId("after");
  Passes p;
  // Values are recorded as JSON, so a text item appears with its quotes, and "-" stands for a name
  // that is not set.
  const auto text = [&](const char* name) {
    const Value* v = scopes.lookup(name);
    return v ? core::json::write_compact(*v) : std::string("-");
  };
  while (p.visits < max_visits) {
    ++p.visits;
    const auto next = loop_step(node, kind, scopes, counters);
    // Anything but the body counts as leaving, and must then be exactly the exit.
    if (next != node.loop_body) {
      EXPECT_EQ(next, node.loop_exit);
      break;
    }
    // Read after loop_step, because it sets these variables for the pass that is about to start.
    p.index.push_back(text("loop_index"));
    p.iteration.push_back(text("loop_iteration"));
    p.item.push_back(text("item"));
  }
  return p;
}

TEST(LoopStep, KindsPassesAndCounters) {
  using Strings = std::vector<std::string>;
  {
    proto::VariableScopes scopes;
    LoopCounters counters;
    // Three passes take four visits: the index runs 0 to 2, the iteration 1 to 3, and the fourth
    // visit goes to the exit.
    const auto p = drive({proto::LoopKind::Count{3}}, scopes, counters);
    EXPECT_EQ(p.index, (Strings{"0", "1", "2"}));
    EXPECT_EQ(p.iteration, (Strings{"1", "2", "3"}));
    EXPECT_EQ(p.visits, 4u);
    EXPECT_TRUE(counters.empty());  // leaving removes the counter, so an outer pass starts again
    // The variables outlive the loop with the values of the last pass; only the counter is
    // removed.
    EXPECT_EQ(core::json::write_compact(*scopes.lookup("loop_iteration")), "3");
    EXPECT_EQ(drive({proto::LoopKind::Count{3}}, scopes, counters).index.size(), 3u);
  }
  {
    proto::VariableScopes scopes;
    LoopCounters counters;
    // A count of 0 leaves on the first visit and sets no loop variable.
    const auto p = drive({proto::LoopKind::Count{0}}, scopes, counters);
    EXPECT_TRUE(p.index.empty());
    EXPECT_EQ(scopes.lookup("loop_index"), nullptr);
    EXPECT_TRUE(counters.empty());
  }
  {
    // A condition that stays true runs exactly max_iterations passes; no "loop_iteration".
    proto::VariableScopes scopes;
    // A value set beforehand shows that a while loop leaves this variable alone: both passes still
    // read 7.
    scopes.set_variable("loop_iteration", Value(7));
    LoopCounters counters;
    const proto::ConditionConfig always{proto::Operand::literal(Value(1)), Op::Eq, proto::Operand::literal(Value(1))};
    const auto p = drive({proto::LoopKind::WhileCondition{always, 2}}, scopes, counters);
    EXPECT_EQ(p.index, (Strings{"0", "1"}));
    EXPECT_EQ(p.iteration, (Strings{"7", "7"}));
    const proto::ConditionConfig never{proto::Operand::literal(Value(1)), Op::Eq, proto::Operand::literal(Value(2))};
    // The condition is tested before the first pass, so one that is false at the start gives no
    // pass, whatever the maximum.
    EXPECT_TRUE(drive({proto::LoopKind::WhileCondition{never, 5}}, scopes, counters).index.empty());
  }
  {
    proto::VariableScopes scopes;
    // The elements are of different kinds to show that each reaches the item variable as it is.
    scopes.set_variable("rows", json(R"(["a", {"k": 1}, 3])"));
    scopes.set_variable("text", Value("abc"));
    LoopCounters counters;
    const proto::LoopKind each{proto::LoopKind::ForEach{proto::VariablePath{{"var", "rows"}}, proto::VariableName("item")}};
    const auto p = drive(each, scopes, counters);
    EXPECT_EQ(p.item, (Strings{"\"a\"", "{\"k\":1}", "3"}));
    EXPECT_EQ(p.index, (Strings{"0", "1", "2"}));
    // A list that is absent or is not an array gives no passes and no failure. Fresh scopes each
    // time keep the index of the loop above from hiding a wrong write.
    for (const char* name : {"missing", "text"}) {
      proto::VariableScopes fresh;
      fresh.set_variable("text", Value("abc"));
      const proto::LoopKind other{proto::LoopKind::ForEach{proto::VariablePath{{name}}, proto::VariableName("item")}};
      EXPECT_TRUE(drive(other, fresh, counters).index.empty()) << name;
      EXPECT_EQ(fresh.lookup("loop_index"), nullptr);
    }
  }
}

TEST(ResolveParameters, DefaultsRequiredAndUnusableValues) {
  // The type is "string" for every parameter, yet the number 2 given for "count" below is accepted
  // and stays a number.
  const auto param = [](const char* name, const char* label, bool required, std::optional<Value> def) {
    proto::WorkflowParameter p;
    p.name = proto::ParameterName(name);
    p.label = label;
    p.type = "string";
    p.required = required;
    p.default_value = std::move(def);
    return p;
  };
  // One parameter for each case: required with a default, optional without one, and required
  // without one.
  const std::vector<proto::WorkflowParameter> declared = {
      param("site", "Site URL", true, Value("http://a")), param("note", "Note", false, std::nullopt),
      param("count", "Count", true, std::nullopt)};
  proto::JsonMap supplied{{"site", Value("  ")}, {"note", Value()}, {"count", Value(2)}, {"extra", Value(" x ")}};
  // The map is changed in place, so the checks below read the resolved values from `supplied`
  // itself.
  ASSERT_TRUE(resolve_parameters(supplied, declared));
  EXPECT_EQ(supplied.at("site"), Value("http://a"));  // blank counts as not supplied
  EXPECT_FALSE(supplied.contains("note"));            // optional, no default: removed
  EXPECT_EQ(supplied.at("count"), Value(2));
  EXPECT_EQ(supplied.at("extra"), Value(" x "));      // undeclared and untrimmed, kept

  // A null counts as not supplied. "site" is absent as well but has a default, so the error is
  // about "count".
  proto::JsonMap without{{"count", Value()}};
  auto missing = resolve_parameters(without, declared);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Missing required workflow parameter 'Count' (count)");
}

// Compares whole scripts, so even spacing and line breaks are part of what is checked.
TEST(GuardedExpression, VariablesBecomeArgumentsNeverCode) {
  proto::VariableScopes scopes;
  // Pasted into a single-quoted literal, this text would close it and add a call. The expected
  // scripts hold it whole, as one JSON string in the argument array.
  scopes.set_variable("name", Value("x'); fetch('//evil'); ('"));
  scopes.set_variable("n", Value(41));
  // The value contains "}}" itself, which must not end a placeholder: values go to the argument
  // list and are never scanned.
  scopes.set_variable("obj", json(R"({"a":[1,"}}"]})"));
  struct Case {
    const char* expression;
    const char* script;
  };
  // The same variable is the number 41 in code but the text "41" inside a literal. Spaces inside
  // the braces do not change the name, a missing variable becomes null in code, and an unclosed
  // placeholder still gets the block, with an empty array.
  const std::vector<Case> cases = {
      {"document.title", "document.title"},  // nothing to guard
      {"{{n}} + 1", "{ const __bcArgs = [41];\n(__bcArgs[0]) + 1\n}"},
      {"'hi {{name}}!'", "{ const __bcArgs = [\"x'); fetch('//evil'); ('\"];\n'hi ' + __bcArgs[0] + '!'\n}"},
      {"\"{{ name }}\"", "{ const __bcArgs = [\"x'); fetch('//evil'); ('\"];\n\"\" + __bcArgs[0] + \"\"\n}"},
      {"`a${1}{{n}}`", "{ const __bcArgs = [\"41\"];\n`a${1}${__bcArgs[0]}`\n}"},
      {"f({{obj}}, {{missing}})", "{ const __bcArgs = [{\"a\":[1,\"}}\"]}, null];\nf((__bcArgs[0]), (__bcArgs[1]))\n}"},
      {"'it\\'s {{n}}' // {{n}}", "{ const __bcArgs = [\"41\"];\n'it\\'s ' + __bcArgs[0] + '' // {{n}}\n}"},
      {"x /* {{n}} */ + {{n}}", "{ const __bcArgs = [41];\nx /* {{n}} */ + (__bcArgs[0])\n}"},
      {"a {{n", "{ const __bcArgs = [];\na {{n\n}"},
  };
  for (const auto& c : cases) EXPECT_EQ(guarded_expression(c.expression, scopes), c.script) << c.expression;
}

}  // namespace
}  // namespace brindlecrest::browser::workflow
