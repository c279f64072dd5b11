#pragma once

// JSON forms of element targets and of the reports about targets and macros: the target
// argument of the inspector commands and tools is read; the reports are only written, as the
// compact reply of a command or as a value for the tool server.

#include "core/json/errors.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"
#include "proto/target.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace brindlecrest::proto::codec {

// The object form (unknown keys skipped, only "primary_selector" required) or the array of
// the twelve fields; a confidence or point that does not fit a 32-bit float is refused.
core::Result<TargetDefinition, core::json::JsonError> target_definition_from_value(const core::json::Value& value);
core::Result<SelectorCandidate, core::json::JsonError> selector_candidate_from_value(const core::json::Value& value);

// Compact text. Absent optional fields are left out, except the repair outcome's
// "new_primary_selector", which is written as null.
std::string target_definition_to_json(const TargetDefinition& target);
std::string selector_candidate_to_json(const SelectorCandidate& candidate);
std::string target_validation_result_to_json(const TargetValidationResult& result);
std::string target_repair_outcome_to_json(const TargetRepairOutcome& outcome);
std::string macro_health_report_to_json(const MacroHealthReport& report);
std::string macro_diagnostic_to_json(const MacroDiagnostic& diagnostic);
// One "severity" style member: a comma unless `first`, the key, then the name.
void append_diagnostic_severity_member(std::string& out, std::string_view key, DiagnosticSeverity severity, bool first);

// JSON values (keys sorted, confidences widened to 64 bits).
core::json::Value target_definition_to_value(const TargetDefinition& target);
core::json::Value selector_candidate_to_value(const SelectorCandidate& candidate);
core::json::Value target_validation_status_to_value(const TargetValidationStatus& status);
core::json::Value target_validation_result_to_value(const TargetValidationResult& result);
core::json::Value macro_health_report_to_value(const MacroHealthReport& report);
core::json::Value diagnostic_severity_to_value(DiagnosticSeverity severity);

}  // namespace brindlecrest::proto::codec
