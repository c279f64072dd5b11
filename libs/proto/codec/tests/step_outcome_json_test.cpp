#include <gtest/gtest.h>

#include "core/json/value.hpp"
#include "proto/codec/step_outcome_json.hpp"

namespace brindlecrest::proto::codec {
namespace {

namespace json = core::json;

TEST(StepOutcomeJson, WritesTagThenDetailsAndSortedInValues) {
  json::Value nested;
  nested.set("b", json::Value(1));
  nested.set("a", json::Value(json::Value::Array{json::Value(), json::Value(2.5)}));
  struct Case {
    StepOutcome outcome;
    std::string_view text;
    std::string_view printed;
  };
  const Case cases[] = {
      {{StepOutcome::Success{}}, R"({"status":"Success","details":{}})", R"({"details":{},"status":"Success"})"},
      {{StepOutcome::Success{json::Value()}}, R"({"status":"Success","details":{"output":null}})",
       R"({"details":{"output":null},"status":"Success"})"},
      {{StepOutcome::Success{nested}}, R"({"status":"Success","details":{"output":{"a":[null,2.5],"b":1}}})",
       R"({"details":{"output":{"a":[null,2.5],"b":1}},"status":"Success"})"},
      {{StepOutcome::Failed{ErrorCode::InvalidStateTransition, ""}},
       R"({"status":"Failed","details":{"error_code":"InvalidStateTransition","message":""}})",
       R"({"details":{"error_code":"InvalidStateTransition","message":""},"status":"Failed"})"},
      {{StepOutcome::Skipped{"branch \"not\" taken"}}, R"({"status":"Skipped","details":{"reason":"branch \"not\" taken"}})",
       R"({"details":{"reason":"branch \"not\" taken"},"status":"Skipped"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(step_outcome_to_text(c.outcome), c.text);
    EXPECT_EQ(json::write_compact(step_outcome_to_value(c.outcome)), c.printed);
  }
  EXPECT_EQ(json::write_compact(run_started_to_value(RunStarted{WorkflowId("x")})), R"({"workflow_id":"x"})");
}

TEST(StepOutcomeJson, StoredJournalTextReadsBack) {
  for (int code = 0; code <= static_cast<int>(ErrorCode::Internal); ++code) {
    StepOutcome o{StepOutcome::Failed{static_cast<ErrorCode>(code), "m"}};
    auto back = step_outcome_from_text(step_outcome_to_text(o));
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(*back, o);
  }
  // Content first, as a value prints it, reads the same.
  auto sorted = step_outcome_from_text(R"({"details":{"reason":"r"},"status":"Skipped"})");
  ASSERT_TRUE(sorted);
  EXPECT_EQ(*sorted, (StepOutcome{StepOutcome::Skipped{"r"}}));

  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      {R"({"status":"Failed","details":{"error_code":"Oops","message":""}})", "unknown variant `Oops`"},
      {R"({"status":"Skipped","status":"Skipped","details":{"reason":""}})", "duplicate field `status`"},
      {R"({"status":"Done","details":{}})", "unknown variant `Done`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = step_outcome_from_text(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message.rfind(c.error, 0), 0u) << r.error().message;
    EXPECT_TRUE(r.error().has_position());
  }
  // The journal holds the outcome when its entry's content came before its tag.
  auto held = json::parse_content(R"({"details":{"error_code":"Timeout","message":"m"},"status":"Failed"})");
  ASSERT_TRUE(held);
  auto from_held = step_outcome_from_held(*held);
  ASSERT_TRUE(from_held) << from_held.error().display();
  EXPECT_EQ(*from_held, (StepOutcome{StepOutcome::Failed{ErrorCode::Timeout, "m"}}));
  auto held_null = json::parse_content("null");
  ASSERT_TRUE(held_null);
  auto none = step_outcome_from_held(*held_null);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  // Held details take a code object the direct way refuses as malformed.
  auto held_bad = json::parse_content(R"({"details":{"error_code":7,"message":""},"status":"Failed"})");
  ASSERT_TRUE(held_bad);
  auto bad = step_outcome_from_held(*held_bad);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "invalid type: integer `7`, expected string or map");

  auto code = error_code_from_text(R"("LeaseLost")");
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, ErrorCode::LeaseLost);
}

}  // namespace
}  // namespace brindlecrest::proto::codec
