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
#include "app/llm/chat.hpp"
#include "app/run_service_error.hpp"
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
// belongs to the k-th raw step whose action takes one). True when every selector block came
// from the page; a plan without selector blocks is grounded.
bool apply_grounded_targets(const RawWorkflowPlan& raw, const GroundedTargets& entries, plan::ValidatedPlan& plan);

// Why a draft failed. Display texts are the agent's own for these cases.
struct DraftError {
  enum class Kind : std::uint8_t { Llm, InvalidWorkflow, Run };
  Kind kind = Kind::Llm;
  llm::LlmError llm;
  std::vector<std::string> problems;  // InvalidWorkflow
  RunServiceError run;

  // "The AI could not produce a valid workflow: a; b", or the carried error's own text.
  std::string display() const;
};

struct DraftRequest {
  std::string request;  // the user's words
  std::optional<browser::page_snapshot::PageSnapshot> page;
  std::string author = "Brindlecrest Agent";
  std::optional<core::async::CancellationToken> cancel;
};

struct DraftedWorkflow {
  proto::WorkflowDefinition workflow;
  bool grounded = false;
  llm::TokenUsage usage;
};
struct DraftQuestion {
  std::string question;
  llm::TokenUsage usage;
};
using DraftOutcome = std::variant<DraftedWorkflow, DraftQuestion>;

// The request as the model gets it: the planner prompt, the user's words and (when a page is
// given) the page as an untrusted block marked with `nonce`, and the two planner tools.
llm::LlmRequest planner_request(const DraftRequest& request, std::string_view nonce);

boost::asio::awaitable<core::Result<DraftOutcome, DraftError>> draft_workflow(const llm::LlmClient& client,
                                                                             DraftRequest request);

}  // namespace brindlecrest::app::agent::draft
