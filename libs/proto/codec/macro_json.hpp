#pragma once

// JSON forms of macros: recorded actions and sequences (stored files, command arguments,
// replies, the recorder's event), the single step of the step command in its current or older
// form, and the plan and validation report replies.

#include "core/json/errors.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"
#include "proto/macro.hpp"
#include "proto/macro_step.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brindlecrest::proto::codec {

// A whole document (a stored macro file): only whitespace may follow the sequence.
core::Result<MacroSequence, core::json::JsonError> macro_sequence_from_json(std::string_view text);
core::Result<MacroSequence, core::json::JsonError> macro_sequence_from_value(const core::json::Value& value);
core::Result<MacroAction, core::json::JsonError> macro_action_from_value(const core::json::Value& value);

// Every member written, "target_element" null when absent, "action_type" as its code.
std::string macro_sequence_to_json(const MacroSequence& sequence);
// The stored file: two blanks per level, no line feed after the last brace.
std::string macro_sequence_to_json_pretty(const MacroSequence& sequence);
// A JSON array of compact sequences.
std::string macro_sequences_to_json(std::span<const MacroSequence> sequences);
core::json::Value macro_sequence_to_value(const MacroSequence& sequence);
std::string macro_action_to_json(const MacroAction& action);
core::json::Value macro_action_to_value(const MacroAction& action);

// The kind itself (not a code), as its variant name in a JSON string.
void append_macro_action_type(std::string& out, MacroActionType type);

// The step command's argument: a step, or failing that an action in the older form. A value
// that carries "payload" is meant as a step, so it gets the step's own error rather than being
// read as an action whose payload is dropped (which would run as a navigation to nowhere).
// Otherwise a value that is neither fails with "data did not match any variant of untagged
// enum MacroStepInput".
core::Result<MacroStepInput, core::json::JsonError> macro_step_input_from_value(const core::json::Value& value);
core::Result<MacroStep, core::json::JsonError> macro_step_from_value(const core::json::Value& value);
std::string macro_step_to_json(const MacroStep& step);

// Replies; every key written, empty lists included.
std::string macro_execution_plan_to_json(const MacroExecutionPlan& plan);
std::string macro_validation_report_to_json(const MacroValidationReport& report);

// One "error_category" style member: a comma unless `first`, the key, then the category's
// name or null.
void append_error_category_member(std::string& out, std::string_view key,
                                  const std::optional<MacroErrorCategory>& category, bool first);

}  // namespace brindlecrest::proto::codec
