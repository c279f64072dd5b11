#include "proto/secret_parameters.hpp"

#include <gtest/gtest.h>

namespace brindlecrest::proto {
namespace {

WorkflowParameter param(const char* name, const char* type, const char* label) {
  WorkflowParameter p;
  p.name = ParameterName(name);
  p.type = type;
  p.label = label;
  return p;
}

TEST(SecretParameters, ByTypeOrByTheWordsOfNameAndLabel) {
  struct Case {
    WorkflowParameter p;
    bool secret;
  } cases[] = {
      {param("x", " Password ", ""), true},
      {param("x", "OTP", ""), true},
      {param("login_password", "string", ""), true},
      {param("x", "string", "API-Key"), true},
      {param("x", "string", "Recovery code"), true},
      {param("card_pin", "string", ""), true},
      {param("x", "string", "Mat khau"), true},
      {param("x", "string", "ma-xac-thuc"), true},
      {param("pass", "string", ""), true},
      // Whole words only for the short ones.
      {param("spinner", "string", "Passenger count"), false},
      {param("shop_url", "string", "Shop address"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.p.name.view()) + " / " + c.p.label);
    EXPECT_EQ(is_secret_parameter(c.p), c.secret);
  }
}

TEST(SecretParameters, ImportedDefaultsOfSecretParametersAreDropped) {
  WorkflowDefinition w;
  w.parameters = {param("user", "string", "User"), param("password", "string", "Password")};
  w.parameters[0].default_value = JsonValue("me");
  w.parameters[1].default_value = JsonValue("hunter2");
  EXPECT_EQ(drop_secret_values(w), 1u);
  EXPECT_TRUE(w.parameters[0].default_value.has_value());
  EXPECT_FALSE(w.parameters[1].default_value.has_value());
  EXPECT_EQ(drop_secret_values(w), 0u);
}

}  // namespace
}  // namespace brindlecrest::proto
