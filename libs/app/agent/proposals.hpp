#pragma once

// A workflow the agent proposes during a conversation: the session keeps the latest checked
// plan and publishes it as one workflow, always under the session's workflow id, so the user
// sees a single workflow being revised.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/agent/plan_check.hpp"
#include "app/agent/plan_records.hpp"
#include "app/llm/chat.hpp"
#include "app/agent/turn_error.hpp"
#include "proto/workflow.hpp"

namespace brindlecrest::app::agent {

inline constexpr std::string_view kProposeWorkflowTool = "propose_workflow";

struct ProposalResult {
  std::string text;  // what the model is told
  std::optional<proto::WorkflowDefinition> published;  // the workflow to show, when accepted
};

class WorkflowProposal {
 public:
  // `language` 0 English, 1 Vietnamese; the id is fixed for the session ("wf-agent-" + UUID).
  WorkflowProposal(std::string workflow_id, std::optional<std::string> request_text, std::uint8_t language);

  static std::string new_workflow_id();

  // Reads and checks the plan; a rejected plan is a successful result beginning "ERROR: " that
  // changes nothing. An accepted one replaces the proposal, which stays even when publishing fails.
  // Unreadable arguments are BadAnswer; a synthesized workflow refused is the run-service error.
  // A plan that names a saved workflow rewrites it: the workflow must be one of `read` (those
  // the session has shown the model), so that the rewrite knows the version it is made from.
  core::Result<ProposalResult, AgentError> propose(
      const llm::ToolCall& call, const std::map<std::string, proto::WorkflowDefinition, std::less<>>& read = {});
  // The stored proposal as a workflow under the session's id, or, for a rewrite, as a new version
  // of the rewritten workflow (see carry_over).
  core::Result<proto::WorkflowDefinition, AgentError> publish() const;

  const std::string& workflow_id() const { return workflow_id_; }
  const std::optional<std::string>& name() const { return name_; }
  const std::vector<PlanParameter>& parameters() const { return parameters_; }
  const plan::PlanBlocks& steps() const { return steps_; }

 private:
  std::string workflow_id_;
  std::optional<std::string> request_text_;
  std::uint8_t language_ = 0;
  std::optional<std::string> name_;
  std::string description_;
  std::vector<PlanParameter> parameters_;
  plan::PlanBlocks steps_;
  std::optional<proto::WorkflowDefinition> rewrites_;
};

// The first clause of the request, addresses reduced to their hosts, at most 48 user-perceived
// characters (a longer one is cut at a word when that keeps at least 24, and ends with "…").
// None when nothing is left.
std::optional<std::string> workflow_name_from_request(std::string_view request);

}  // namespace brindlecrest::app::agent
