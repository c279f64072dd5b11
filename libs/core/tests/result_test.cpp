/*
 * Sends one failing or passing call through each propagation macro, in functions that return a
 * plain value, nothing and a move-only pointer, and checks that the error text arrives unchanged.
 */
#include "core/result.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace brindlecrest::core {
namespace {

Result<int, std::string> parse_positive(int v) {
  if (v <= 0) return Err(std::string("not positive"));
  return v;
}

Result<int, std::string> doubled(int v) {
  int x = TRY(parse_positive(v));
  return x * 2;
}

Result<void, std::string> check(int v) {
  // The int is dropped here: a Result<int> feeds a Result<void>, and just the error type is
  // shared.
  RETURN_IF_ERROR(parse_positive(v));
  return Ok;
}

Result<std::unique_ptr<int>, std::string> boxed(int v) {
  ASSIGN_OR_RETURN(int x, parse_positive(v));
  return std::make_unique<int>(x);
}

TEST(Result, PropagatesErrorsThroughEachMacro) {
  EXPECT_EQ(*doubled(3), 6);
  EXPECT_EQ(doubled(-1).error(), "not positive");
  EXPECT_TRUE(check(1).has_value());
  EXPECT_EQ(check(0).error(), "not positive");
  EXPECT_EQ(**boxed(5), 5);
  EXPECT_FALSE(boxed(0));
}

}  // namespace
}  // namespace brindlecrest::core
