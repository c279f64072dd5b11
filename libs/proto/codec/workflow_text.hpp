#pragma once

// The stored workflow document as JSON text: read from stored rows and imported packages,
// written compact for the store and pretty for export.

#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/result.hpp"
#include "proto/workflow.hpp"

namespace brindlecrest::proto::codec {

// One JSON value and nothing but whitespace after it. Errors carry line and column
// (`JsonError::display()` gives the text handed to users); repeated keys are refused.
core::Result<WorkflowDefinition, core::json::JsonError> workflow_from_json(std::string_view text);

// Compact: no whitespace, the twelve keys in declaration order.
std::string serialize_workflow(const WorkflowDefinition& workflow);
// Two blanks per level, ": " after keys, empty lists and maps on their key's line, no final
// line break.
std::string workflow_to_json_pretty(const WorkflowDefinition& workflow);

}  // namespace brindlecrest::proto::codec
