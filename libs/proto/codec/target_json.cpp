#include "proto/codec/target_json.hpp"

#include "proto/codec/member_text.hpp"
#include "proto/codec/selector_json.hpp"
#include "proto/record_tables_macro.hpp"

#include <cmath>

namespace brindlecrest::proto::codec {

namespace json = core::json;

namespace {

JsonResult check_finite(const SelectorCandidate& c) {
  if (!std::isfinite(c.confidence)) return core::Err(non_finite_f32(c.confidence));
  return core::Ok;
}

JsonResult check_finite(const TargetDefinition& t) {
  if (t.semantic_anchor) RETURN_IF_ERROR(codec::check_finite(*t.semantic_anchor));
  for (const auto& c : t.candidates) RETURN_IF_ERROR(check_finite(c));
  if (!std::isfinite(t.confidence)) return core::Err(non_finite_f32(t.confidence));
  return core::Ok;
}

template <class T>
core::Result<T, json::JsonError> checked_target(core::Result<T, json::JsonError> read) {
  if (!read) return read;
  if (auto ok = check_finite(*read); !ok) return core::Err(std::move(ok).error());
  return read;
}

}  // namespace

core::Result<TargetDefinition, json::JsonError> target_definition_from_value(const json::Value& value) {
  return checked_target(json::from_value<TargetDefinition>(value));
}

core::Result<SelectorCandidate, json::JsonError> selector_candidate_from_value(const json::Value& value) {
  return checked_target(json::from_value<SelectorCandidate>(value));
}

std::string target_definition_to_json(const TargetDefinition& target) { return json::write_text(target); }
std::string selector_candidate_to_json(const SelectorCandidate& candidate) { return json::write_text(candidate); }
std::string target_validation_result_to_json(const TargetValidationResult& result) { return json::write_text(result); }
std::string target_repair_outcome_to_json(const TargetRepairOutcome& outcome) { return json::write_text(outcome); }
std::string macro_health_report_to_json(const MacroHealthReport& report) { return json::write_text(report); }
std::string macro_diagnostic_to_json(const MacroDiagnostic& diagnostic) { return json::write_text(diagnostic); }

void append_diagnostic_severity_member(std::string& out, std::string_view key, DiagnosticSeverity severity,
                                       bool first) {
  append_member(out, key, severity, first);
}

json::Value target_definition_to_value(const TargetDefinition& target) { return json::write_value(target); }
json::Value selector_candidate_to_value(const SelectorCandidate& candidate) { return json::write_value(candidate); }
json::Value target_validation_status_to_value(const TargetValidationStatus& status) {
  return json::write_value(status);
}
json::Value target_validation_result_to_value(const TargetValidationResult& result) {
  return json::write_value(result);
}
json::Value macro_health_report_to_value(const MacroHealthReport& report) { return json::write_value(report); }
json::Value diagnostic_severity_to_value(DiagnosticSeverity severity) { return json::write_value(severity); }

}  // namespace brindlecrest::proto::codec
