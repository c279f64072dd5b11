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
      {{StepOutcome::Success{json::Value()}},
       R"({"status":"Success","details":{"output":null}})",
       R"({"details":{"output":null},"status":"Success"})"},
      {{StepOutcome::Success{nested}},
       R"({"status":"Success","details":{"output":{"a":[null,2.5],"b":1}}})",
       R"({"details":{"output":{"a":[null,2.5],"b":1}},"status":"Success"})"},
      {{StepOutcome::Failed{ErrorCode::InvalidStateTransition, ""}},
       R"({"status":"Failed","details":{"error_code":"InvalidStateTransition","message":""}})",
       R"({"details":{"error_code":"InvalidStateTransition","message":""},"status":"Failed"})"},
      {{StepOutcome::Skipped{"branch \"not\" taken"}},
       R"({"status":"Skipped","details":{"reason":"branch \"not\" taken"}})",
       R"({"details":{"reason":"branch \"not\" taken"},"status":"Skipped"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(step_outcome_to_text(c.outcome), c.text);
    EXPECT_EQ(json::write_compact(step_outcome_to_value(c.outcome)), c.printed);
  }
  EXPECT_EQ(json::write_compact(run_started_to_value(RunStarted{WorkflowId("x")})), R"({"workflow_id":"x"})");
}

// The stored journal's edge cases, read straight from the text and from held content. `written`
// is the compact text read back (empty: refused with the error prefix).
TEST(StepOutcomeJson, DirectAndHeldReadingRules) {
  struct Way {
    std::string_view error;
    std::string_view written;
  };
  struct Case {
    std::string_view text;
    Way direct;
    Way held;
  };
  constexpr std::string_view kSuccess = R"({"status":"Success","details":{}})";
  constexpr std::string_view kTimeout = R"({"status":"Failed","details":{"error_code":"Timeout","message":"m"}})";
  constexpr std::string_view kSkipped = R"({"status":"Skipped","details":{"reason":"r"}})";
  constexpr std::string_view kNoStatus = "missing field `status`";
  const Case cases[] = {
      {kSuccess, {"", kSuccess}, {"", kSuccess}},
      {R"({"details":{},"status":"Success"})", {"", kSuccess}, {"", kSuccess}},
      {R"({"status":"Success","details":{"output":null}})", {"", kSuccess}, {"", kSuccess}},
      {R"({"status":"Success","details":{"output":null,"output":1}})",
       {"duplicate field `output`", ""},
       {"duplicate field `output`", ""}},
      {R"({"status":"Success","details":{"output":{"b":1,"a":[true,null]}}})",
       {"", R"({"status":"Success","details":{"output":{"a":[true,null],"b":1}}})"},
       {"", R"({"status":"Success","details":{"output":{"a":[true,null],"b":1}}})"}},
      {R"({"status":"Success"})", {"missing field `details`", ""}, {"missing field `details`", ""}},
      {R"({"status":"Success","details":null})",
       {"invalid type: null, expected struct variant StepOutcome::Success", ""},
       {"invalid type: null, expected struct variant StepOutcome::Success", ""}},
      {R"({"status":"Skipped","details":["why"]})",
       {"invalid type: sequence, expected struct variant StepOutcome::Skipped", ""},
       {"invalid type: sequence, expected struct variant StepOutcome::Skipped", ""}},
      {"{}", {kNoStatus, ""}, {kNoStatus, ""}},
      {R"({"details":{}})", {kNoStatus, ""}, {kNoStatus, ""}},
      {R"({"note":1})", {kNoStatus, ""}, {kNoStatus, ""}},
      {R"({"status":"Failed","details":{}})", {"missing field `error_code`", ""}, {"missing field `error_code`", ""}},
      {R"({"status":"Failed","details":{"message":"m"}})",
       {"missing field `error_code`", ""},
       {"missing field `error_code`", ""}},
      {R"({"status":"Failed","details":{"error_code":"Internal"}})",
       {"missing field `message`", ""},
       {"missing field `message`", ""}},
      {R"({"status":"Failed","details":{"error_code":"timeout","message":"m"}})",
       {"unknown variant `timeout`, expected one of `", ""},
       {"unknown variant `timeout`, expected one of `", ""}},
      {R"({"status":"failed","details":{}})",
       {"unknown variant `failed`, expected one of `Success`, `Failed`, `Skipped`", ""},
       {"unknown variant `failed`, expected one of `Success`, `Failed`, `Skipped`", ""}},
      {R"({"status":"Failed","details":{"error_code":{"Timeout":null},"message":"m"}})",
       {"", kTimeout},
       {"", kTimeout}},
      {R"({"details":{"error_code":{"Timeout":null},"message":"m"},"status":"Failed"})",
       {"", kTimeout},
       {"", kTimeout}},
      {R"({"details":{"error_code":{"Timeout":{}},"message":"m"},"status":"Failed"})", {"", kTimeout}, {"", kTimeout}},
      {R"({"status":{"Skipped":null},"details":{"reason":""}})",
       {"", R"({"status":"Skipped","details":{"reason":""}})"},
       {"", R"({"status":"Skipped","details":{"reason":""}})"}},
      {R"({"x":1,"status":"Skipped","y":2,"details":{"reason":"r","output":5},"z":3})", {"", kSkipped}, {"", kSkipped}},
      {R"(["Skipped",{"reason":"r"}])", {"", kSkipped}, {"", kSkipped}},
      {R"(["Skipped"])", {"invalid length 1", ""}, {"invalid length 1", ""}},
      {"[]", {"invalid length 0", ""}, {"invalid length 0", ""}},
      {R"([1,{"error_code":"Timeout","message":"m"}])", {"invalid type: integer `1`", ""}, {"", kTimeout}},
      {R"("Success")",
       {"invalid type: string \"Success\", expected adjacently tagged enum StepOutcome", ""},
       {"invalid type: string \"Success\", expected adjacently tagged enum StepOutcome", ""}},
  };
  auto check = [](const auto& read, const Way& way, std::string_view how) {
    SCOPED_TRACE(how);
    if (!way.error.empty()) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message.rfind(way.error, 0), 0u) << read.error().message;
      return;
    }
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(step_outcome_to_text(*read), way.written);
    // The printed value form reads back to the same outcome.
    auto printed = step_outcome_from_text(json::write_compact(step_outcome_to_value(*read)));
    ASSERT_TRUE(printed) << printed.error().message;
    EXPECT_EQ(*printed, *read);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    check(step_outcome_from_text(c.text), c.direct, "direct");
    auto content = json::parse_content(c.text);
    ASSERT_TRUE(content);
    auto held = step_outcome_from_held(*content);
    if (held && held->has_value()) {
      core::Result<StepOutcome, core::json::JsonError> one(std::move(**held));
      check(one, c.held, "held");
    } else if (held) {
      ADD_FAILURE() << "held: no outcome";
    } else {
      check(core::Result<StepOutcome, core::json::JsonError>(core::Err(std::move(held).error())), c.held, "held");
    }
  }
  // The code object with content is refused when the tag has been seen first.
  auto strict = step_outcome_from_text(R"({"status":"Failed","details":{"error_code":{"Timeout":{}},"message":"m"}})");
  EXPECT_FALSE(strict);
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
