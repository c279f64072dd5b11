/*
 * Checks how a workflow node's status update becomes the entries that a run's journal keeps. The
 * first two tests build an update with the shared helper, set the fields that matter and look at
 * what step_entries returns: one entry for a running or successful node, two for a failed one. The
 * bounding of error text and the choice of error code are also tested directly, through
 * bounded_error_text and step_error_code.
 */
#include <gtest/gtest.h>

#include "app/workflow_run_worker.hpp"
#include "core/json/value.hpp"
#include "core/utf8.hpp"

namespace brindlecrest::app {
namespace {

namespace wf = browser::workflow;
namespace rp = storage::run_payload;
using browser::BrowserError;
using core::json::Value;
using storage::ErrorCode;
using storage::RunEventPayload;
using storage::StepOutcome;

// Supplies the values that the expected entries repeat: step "n", and 42 ms for any status but
// Running, which gets 0. Output, error, retries and fallback keep their defaults until a test sets
// them.
wf::NodeStatusUpdate update(std::string node_type, wf::NodeRunStatus status) {
  wf::NodeStatusUpdate u;
  u.workflow_id = "wf";
  u.step_id = "n";
  u.node_type = std::move(node_type);
  u.status = status;
  u.duration_ms = status == wf::NodeRunStatus::Running ? 0 : 42;
  return u;
}

TEST(StepEntries, EachVisitAsTheJournalKeepsIt) {
  EXPECT_EQ(step_entries(update("Click", wf::NodeRunStatus::Running)),
            (std::vector<RunEventPayload>{{rp::StepStarted{"n", "Click"}}}));

  auto evaluated = update("Evaluate", wf::NodeRunStatus::Success);
  evaluated.output = Value("/next");
  EXPECT_EQ(step_entries(evaluated),
            (std::vector<RunEventPayload>{{rp::StepCompleted{"n", 42, StepOutcome{StepOutcome::Success{Value("/next")}}}}}));

  auto fell_back = update("Click", wf::NodeRunStatus::Success);
  fell_back.target_fallback = proto::TargetFallback::Anchor;
  // With no output set, the step's value becomes an object that names the fallback.
  EXPECT_EQ(step_entries(fell_back),
            (std::vector<RunEventPayload>{{rp::StepCompleted{
                "n", 42, StepOutcome{StepOutcome::Success{Value::object({{"target_fallback", "anchor"}})}}}}}));

  auto plain = update("Wait", wf::NodeRunStatus::Success);
  EXPECT_EQ(step_entries(plain),
            (std::vector<RunEventPayload>{{rp::StepCompleted{"n", 42, StepOutcome{StepOutcome::Success{}}}}}));

  // A value too large for the journal is named by its size.
  auto large = update("Evaluate", wf::NodeRunStatus::Success);
  large.output = Value(std::string(100, 'x'));
  // The second argument lowers the limit to 50 bytes. Size is counted on the JSON text: 100
  // characters plus two quotes make 102.
  EXPECT_EQ(step_entries(large, 50),
            (std::vector<RunEventPayload>{{rp::StepCompleted{
                "n", 42,
                StepOutcome{StepOutcome::Success{Value::object({{"truncated", true}, {"bytes", std::uint64_t{102}}})}}}}}));

  auto failed = update("TypeText", wf::NodeRunStatus::Failed);
  failed.error = "Browser target not found: Target element not found on page: primary '#name' (diagnostics: )";
  failed.error_kind = BrowserError::Kind::TargetNotFound;
  failed.retries = 2;
  // A failure gives two entries in this order: the error with its retry count, then the completion
  // with duration, code and the same message.
  EXPECT_EQ(step_entries(failed),
            (std::vector<RunEventPayload>{
                {rp::StepFailed{"n", *failed.error, 2}},
                {rp::StepCompleted{"n", 42, StepOutcome{StepOutcome::Failed{ErrorCode::SelectorNotFound, *failed.error}}}}}));
}

// A page may throw an error of any size: the journal keeps its start and its length, in both
// entries of the step and in the run's own failure.
TEST(StepEntries, AHugeErrorIsCutToItsBoundAndSaysHowLongItWas) {
  auto failed = update("Evaluate", wf::NodeRunStatus::Failed);
  // The length reported at the cut counts the whole text in bytes: 62 for the prefix, 26,214,400
  // for the run of E and 2 for the accented letter, 26,214,464 in all.
  failed.error = "Workflow execution error: JavaScript evaluation threw: Error: " + std::string(25 << 20, 'E') + "\u00e9";
  failed.error_kind = BrowserError::Kind::WorkflowExecution;
  const auto entries = step_entries(failed);
  ASSERT_EQ(entries.size(), 2u);
  const auto& step_error = std::get<rp::StepFailed>(entries[0].value).error;
  EXPECT_LE(step_error.size(), kMaxJournaledErrorBytes);
  EXPECT_TRUE(step_error.starts_with("Workflow execution error: JavaScript evaluation threw: Error: EEE"));
  EXPECT_TRUE(step_error.ends_with(" [cut: the error is " + std::to_string(failed.error->size()) + " bytes long]"))
      << step_error.substr(step_error.size() - 80);
  const auto& outcome = std::get<rp::StepCompleted>(entries[1].value).outcome;
  ASSERT_TRUE(outcome);
  const auto* as_failed = std::get_if<StepOutcome::Failed>(&outcome->value);
  ASSERT_NE(as_failed, nullptr);
  EXPECT_EQ(as_failed->message, step_error);
  EXPECT_EQ(as_failed->error_code, ErrorCode::EvaluationFailed);

  // Cut on a whole character; a text within the bound stays as it is.
  std::string two_byte;
  // Two bytes per character make twice the bound, so a cut that ignored character boundaries could
  // leave invalid UTF-8.
  for (std::size_t i = 0; i < kMaxJournaledErrorBytes; ++i) two_byte += "\u00e9";
  const auto cut = bounded_error_text(two_byte);
  EXPECT_TRUE(core::is_valid_utf8(cut));
  EXPECT_LE(cut.size(), kMaxJournaledErrorBytes);
  // The bound is inclusive: a text of exactly that many bytes gets no cut note.
  EXPECT_EQ(bounded_error_text(std::string(kMaxJournaledErrorBytes, 'x')), std::string(kMaxJournaledErrorBytes, 'x'));
}

TEST(StepEntries, ErrorCodeByNodeAndErrorKind) {
  using K = BrowserError::Kind;
  // The kind alone does not settle the code. TargetNotFound gives SelectorNotFound for Click but
  // NavigationFailed for Navigate, and WorkflowExecution on Evaluate gives EvaluationFailed for a
  // thrown error but PolicyDenied when the text reports a denied permission.
  const struct {
    const char* node;
    K kind;
    const char* error;
    ErrorCode code;
  } kCases[] = {
      {"Click", K::TargetNotFound, "", ErrorCode::SelectorNotFound},
      {"Navigate", K::TargetNotFound, "Browser target not found: Navigate node requires a non-empty URL",
       ErrorCode::NavigationFailed},
      {"Navigate", K::Navigation, "", ErrorCode::NavigationFailed},
      {"Wait", K::Timeout, "", ErrorCode::Timeout},
      {"Evaluate", K::WorkflowExecution, "Workflow execution error: JavaScript evaluation threw: x",
       ErrorCode::EvaluationFailed},
      {"Evaluate", K::WorkflowExecution,
       "Workflow execution error: Permission denied: EvaluateScript capability not granted for this workflow",
       ErrorCode::PolicyDenied},
      {"WorkflowCall", K::WorkflowExecution, "Sub-workflow c failed", ErrorCode::Internal},
      {"TypeText", K::InvalidInput, "", ErrorCode::TypeMismatch},
      {"Click", K::Cdp, "", ErrorCode::BrowserError},
      {"Reload", K::Connection, "", ErrorCode::BrowserError},
  };
  for (const auto& c : kCases) EXPECT_EQ(step_error_code(c.node, c.kind, c.error), c.code) << c.node << " " << c.error;
}

}  // namespace
}  // namespace brindlecrest::app
