#pragma once

// A failed run explained by a model beside the rules: one forced report_diagnosis call on the
// failure evidence, merged into the rule diagnosis under fixed caps. Never fails: whatever goes
// wrong ends in the diagnosis' ai_error and the rule result stands.

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/agent/diagnosis.hpp"
#include "app/agent/plan_records.hpp"
#include "app/llm/chat.hpp"

namespace brindlecrest::app::agent::diagnose {

// The request for the evidence; `nonce` marks every untrusted block and the notice.
llm::LlmRequest diagnosis_request(const DiagnosisInput& input, std::string_view language, std::string_view nonce);

// Merges a read report into the rule diagnosis (cause required; confidence capped by the
// evidence; a proposed selector only for an element step with a live page).
void merge_reported_diagnosis(const DiagnosisInput& input, const ReportedDiagnosis& report, Diagnosis& diagnosis);

boost::asio::awaitable<void> diagnose_with_model(const llm::LlmClient& client, const DiagnosisInput& input,
                                                 std::string language, Diagnosis& diagnosis);

}  // namespace brindlecrest::app::agent::diagnose
