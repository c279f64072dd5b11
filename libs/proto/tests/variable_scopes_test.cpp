#include "proto/variable_scopes.hpp"

#include <gtest/gtest.h>

namespace brindlecrest::proto {
namespace {

JsonValue parse(const char* text) { return *core::json::parse(text); }

TEST(VariableScopes, InterpolationTable) {
  VariableScopes s;
  s.set_variable("name", JsonValue("Ada"));
  s.set_variable("inner", JsonValue("{{name}}"));
  s.set_variable("three", JsonValue(3));
  s.set_variable("float_three", JsonValue(3.0));
  s.set_variable("minus", JsonValue(-1));
  s.set_variable("yes", JsonValue(true));
  s.set_variable("none", JsonValue());
  s.set_variable("list", parse(R"(["a",1])"));
  s.set_variable("obj", parse(R"({"b":1,"a":2})"));
  const std::pair<const char*, const char*> kCases[] = {
      {"Hi {{name}}!", "Hi Ada!"},
      {"{{ \t\nname \n}}", "Ada"},
      {"{{name}}{{name}}", "AdaAda"},
      {"a{{}}b{{  }}c{{missing}}d", "abcd"},
      {"open {{name", "open {{name"},
      {"close }} only", "close }} only"},
      {"{{a{{name}}}}", "}}"},
      {"{{{name}}}", "}"},
      {"{{inner}}", "{{name}}"},
      {"{{three}} {{float_three}} {{minus}} {{yes}} [{{none}}]", "3 3.0 -1 true []"},
      {"{{list}} {{obj}}", R"(["a",1] {"a":2,"b":1})"},
      {"", ""},
  };
  for (const auto& [text, out] : kCases) EXPECT_EQ(s.interpolate(text), out) << text;
}

TEST(VariableScopes, LookupByScopeAndPath) {
  VariableScopes s;
  s.parameters.insert_or_assign("only_param", JsonValue("p"));
  s.parameters.insert_or_assign("shadowed", JsonValue("param"));
  s.profile.insert_or_assign("shadowed", JsonValue("profile"));
  s.variables.insert_or_assign("shadowed", JsonValue("variable"));
  s.variables.insert_or_assign("rows", parse(R"([{"id":7}])"));
  s.variables.insert_or_assign("a.b", JsonValue("whole key"));
  s.variables.insert_or_assign("a", parse(R"({"b":"walked"})"));
  s.profile.insert_or_assign("email", JsonValue("x@y"));
  const std::pair<const char*, const char*> kFound[] = {
      {"shadowed", "\"variable\""}, {"param.shadowed", "\"param\""}, {"flow.shadowed", "\"profile\""},
      {"only_param", "\"p\""},      {"rows.0.id", "7"},               {"var.rows.+0.id", "7"},
      {"a.b", "\"whole key\""},     {" profile.email ", "\"x@y\""},
  };
  for (const auto& [name, json] : kFound) {
    const JsonValue* v = s.lookup(name);
    ASSERT_TRUE(v) << name;
    EXPECT_EQ(core::json::write_compact(*v), json) << name;
  }
  for (const char* name : {"var.only_param", "rows.-0.id", "rows.1.id", "rows..id", "rows.0.id.x", "loop.shadowed", "",
                           "   ", "rows.0x1"}) {
    EXPECT_EQ(s.lookup(name), nullptr) << name;
  }
}

}  // namespace
}  // namespace brindlecrest::proto
