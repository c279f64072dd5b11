#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/json/value.hpp"

namespace brindlecrest::testing {

// Whether a JSON text holds the same value as the expected one. For texts a page or a web view
// writes: neither promises the order of an object's keys nor its spacing, so the values are
// compared, not the characters.
inline ::testing::AssertionResult same_json(std::string_view actual, std::string_view expected) {
  const auto want = core::json::parse(expected);
  if (!want) return ::testing::AssertionFailure() << "the expected text is no JSON: " << expected;
  const auto got = core::json::parse(actual);
  if (!got) return ::testing::AssertionFailure() << "no JSON: " << actual;
  if (*got == *want) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << actual << ", expected " << expected;
}

}  // namespace brindlecrest::testing
