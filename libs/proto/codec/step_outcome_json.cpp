/*
 * Reads and writes step outcomes, error codes and the run-start content by forwarding to the
 * core::json functions, which work from the tables declared beside the types.
 */
#include "proto/codec/step_outcome_json.hpp"

#include "proto/record_tables.hpp"

namespace brindlecrest::proto::codec {

namespace json = core::json;

void append_step_outcome(std::string& out, const StepOutcome& outcome) { json::append_text(out, outcome); }
std::string step_outcome_to_text(const StepOutcome& outcome) { return json::write_text(outcome); }
json::Value step_outcome_to_value(const StepOutcome& outcome) { return json::write_value(outcome); }
json::Value run_started_to_value(const RunStarted& content) { return json::write_value(content); }

core::Result<StepOutcome, json::JsonError> step_outcome_from_text(std::string_view text) {
  return json::from_text<StepOutcome>(text);
}
core::Result<ErrorCode, json::JsonError> error_code_from_text(std::string_view text) {
  return json::from_text<ErrorCode>(text);
}

// A held null is a successful read with an empty optional, so callers must tell that apart from an
// error result.
core::Result<std::optional<StepOutcome>, json::JsonError> step_outcome_from_held(const json::Content& held) {
  return json::from_content<std::optional<StepOutcome>>(held);
}

}  // namespace brindlecrest::proto::codec
