#include <gtest/gtest.h>

#include "proto/tests/fixtures.hpp"

namespace brindlecrest::proto {
namespace {

using namespace testing;

struct Case {
  const char* name;
  WorkflowDefinition def;
  const char* error;  // nullptr: passes
};

TEST(WorkflowDefinitionValidate, ReportsFirstFailureInCheckOrder) {
  const Case cases[] = {
      {"no nodes no edges", workflow("wf"), nullptr},
      {"blank workflow id", workflow("   "), "Workflow ID cannot be empty"},
      {"tab and newline id", workflow("\t\n"), "Workflow ID cannot be empty"},
      {"unicode white space id", workflow("\u3000\u00a0"), "Workflow ID cannot be empty"},
      {"edge without nodes", workflow("wf", {}, {edge("e1", "a", "b")}),
       "Edge e1 references non-existent source node: a"},
      {"blank node id", workflow("wf", {start("   ")}), "Node ID cannot be empty"},
      {"duplicate met before later blank id", workflow("wf", {start("x"), reload("x"), reload(" ")}),
       "Duplicate node ID found: x"},
      {"case differs", workflow("wf", {start("A"), reload("a")}, {edge("e", "A", "a")}), nullptr},
      {"padded id is another node", workflow("wf", {start(" a ")}, {edge("e", "a", " a ")}),
       "Edge e references non-existent source node: a"},
      {"message keeps padding", workflow("wf", {start("s")}, {edge(" e ", "s", " t ")}),
       "Edge  e  references non-existent target node:  t "},
      {"source reported before target", workflow("wf", {start("s")}, {edge("e", "x", "y")}),
       "Edge e references non-existent source node: x"},
      {"blank edge id", workflow("wf", {start("s")}, {edge(" ", "s", "s")}), "Edge ID cannot be empty"},
      {"edge to later node", workflow("wf", {start("s"), reload("t")}, {edge("e", "t", "s")}), nullptr},
      {"repeated edge ids and self loop",
       workflow("wf", {start("s"), reload("t")}, {edge("e", "s", "t"), edge("e", "t", "t")}), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = c.def.validate();
    if (c.error == nullptr) {
      EXPECT_TRUE(r.has_value()) << r.error().display();
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().display(), c.error);
    }
  }
}

TEST(Identifiers, CompareByExactTextAndPrintDebugQuoted) {
  EXPECT_NE(StepId("a"), StepId("A"));
  EXPECT_NE(StepId("a"), StepId("a "));
  EXPECT_EQ(fmt::format("{}", WorkflowId(" w ")), " w ");
  EXPECT_EQ(debug_string(StepId("a\"b\\\n")), "StepId(\"a\\\"b\\\\\\n\")");
  EXPECT_EQ(debug_string(WorkflowId("")), "WorkflowId(\"\")");
  EXPECT_EQ(debug_string(WorkflowId("\x01é")), "WorkflowId(\"\\u{1}é\")");
}

}  // namespace
}  // namespace brindlecrest::proto
