#pragma once

// The review of a workflow before it runs: the fixed rules always, and, given a model, one
// forced report_findings call whose findings are merged in. The model part is best effort: its
// failure is reported in the result beside the rule findings.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/agent/plan_records.hpp"
#include "app/agent/review.hpp"
#include "app/llm/chat.hpp"
#include "proto/workflow.hpp"

namespace brindlecrest::app::agent::analyze {

inline constexpr std::size_t kMaxFindings = 24;
inline constexpr std::size_t kWorkflowTextLimit = 16000;

struct WorkflowAnalysis {
  std::string summary;
  std::vector<Finding> findings;  // by severity, at most kMaxFindings
  std::optional<std::string> ai_error;
  llm::TokenUsage usage;
  bool ai_reviewed = false;
};

// The arguments of a report_findings call, or the unreadable-answer error naming the call.
llm::LlmResult<ReportedFindings> read_report(const llm::ToolCall& call);

// The request sent to the model for the workflow and its rule findings; `nonce` marks the block.
llm::LlmRequest review_request(std::string_view language, const proto::WorkflowDefinition& workflow,
                               const std::vector<Finding>& rule_findings, std::string_view nonce);

// Never fails. `client` may be null: rules only.
boost::asio::awaitable<WorkflowAnalysis> review_with_ai(const llm::LlmClient* client, std::string language,
                                                        const proto::WorkflowDefinition& workflow);

}  // namespace brindlecrest::app::agent::analyze
