#pragma once

// Shared by the record codec tests: inputs as JSON values and tables of read-or-refuse cases.

#include <gtest/gtest.h>

#include <string_view>

#include "core/json/value.hpp"

namespace brindlecrest::proto::codec::testing {

inline core::json::Value parse(std::string_view text) {
  auto v = core::json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : core::json::Value();
}

struct Case {
  std::string_view input;
  std::string_view error;  // empty: reads
};

// The read succeeded, or failed with exactly the case's error.
template <class R>
void expect_outcome(const R& read, const Case& c) {
  if (c.error.empty()) {
    EXPECT_TRUE(read.has_value()) << c.input << ": " << read.error().message;
  } else {
    ASSERT_FALSE(read.has_value()) << c.input;
    EXPECT_EQ(read.error().message, c.error) << c.input;
  }
}

}  // namespace brindlecrest::proto::codec::testing
