#pragma once

// One-shot drafting of a workflow from a request in plain words: the planner exchange with the
// model, the plan grounded in the page the user has open, checked and synthesized. Nothing is
// stored; the caller decides what to do with the draft.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/agent/plan_check.hpp"
#include "app/agent/plan_records.hpp"
#include "app/agent/turn_error.hpp"
#include "app/llm/chat.hpp"
#include "browser/page_snapshot/page_snapshot.hpp"
#include "proto/workflow.hpp"

namespace brindlecrest::app::agent::draft {

using GroundedTargets = std::vector<std::optional<proto::SelectorConfig>>;

// Replaces every step selector that names an element ref of the page ("e12", "ref:e12") by the
// element's verified selector, before the plan is checked. One entry per step: the element's
// whole target, or none.
GroundedTargets ground_step_refs(RawWorkflowPlan& plan, const browser::page_snapshot::PageSnapshot& snapshot);
std::optional<proto::SelectorConfig> grounded_target_at(const GroundedTargets& entries, std::size_t step_index);

// Writes the grounded targets into the checked plan's selector blocks (the k-th selector block
// belongs to the k-th raw step whose action takes one; blocks or steps beyond the shorter list
// are left alone). True when every paired block came from the page; a plan without selector
// blocks is grounded.
bool apply_grounded_targets(const RawWorkflowPlan& raw, const GroundedTargets& entries, plan::ValidatedPlan& plan);

struct DraftRequest {
  std::string request;  // the user's words
  std::optional<browser::page_snapshot::PageSnapshot> page;
  // The workflow the request changes: the model is shown it, and the draft is a new version of it
  // (carry_over).
  std::optional<proto::WorkflowDefinition> rewrite;
  std::string author = "Brindlecrest Agent";
  std::optional<core::async::CancellationToken> cancel;
};

// A rejected plan is sent back to the model with its problems at most this often.
inline constexpr std::uint32_t kDraftAttempts = 3;

struct DraftedWorkflow {
  proto::WorkflowDefinition workflow;
  std::uint32_t attempts = 1;  // the attempt whose plan was accepted
  bool grounded = false;
  llm::TokenUsage usage;  // of every model call of the draft
};
struct DraftQuestion {
  std::string question;
  llm::TokenUsage usage;
};
using DraftOutcome = std::variant<DraftedWorkflow, DraftQuestion>;

// The request as the model gets it: the planner prompt, the user's words, the workflow to change
// and the page (when given) as untrusted blocks marked with `nonce`, and the two planner tools.
llm::LlmRequest planner_request(const DraftRequest& request, std::string_view nonce);

// The text the model gets back for a rejected plan, asking it to submit a corrected one.
std::string correction_text(const std::vector<std::string>& problems);

// Up to three model calls: a rejected plan (unreadable, an unknown tool, failed checks) goes back
// to the model with its problems; after the third only those problems are reported, as
// InvalidWorkflow. A failed model call ends the draft at once.
boost::asio::awaitable<core::Result<DraftOutcome, AgentError>> draft_workflow(const llm::LlmClient& client, DraftRequest request);

}  // namespace brindlecrest::app::agent::draft
