#pragma once

// The agent's one-shot work on workflows for the front end: drafting one from a request in plain
// words (grounded in the profile's page when it is open), and reviewing one with the fixed rules
// and, on request, the default model. Nothing is stored.

#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "desktop/dto/agent_records.hpp"
#include "desktop/services/agent/agent_models.hpp"
#include "proto/workflow.hpp"

namespace brindlecrest::desktop::services {

// The metered client of the named provider, or of the default one.
using ModelFor = std::function<boost::asio::awaitable<AgentCallResult<ModelClient>>(std::optional<std::string>)>;

struct AgentWorkflowsDeps {
  ModelFor model;
  AgentPageDeps pages;
};

inline constexpr std::size_t kDraftPromptChars = 4000;

// Checks the request (not blank, at most 4,000 characters once trimmed) and the profile id
// before any provider, page or model work; a refused plan after three attempts, an unusable
// answer or a failed model call is the error. Counts one to three model requests. With
// `rewrite` the draft is a new version of that workflow (its id, name, and the data of the steps
// it keeps).
boost::asio::awaitable<AgentCallResult<dto::AgentDraftDto>> draft_workflow(
    const AgentWorkflowsDeps& deps, std::string prompt, std::optional<std::string> profile_id,
    std::optional<std::string> provider_id, std::optional<proto::WorkflowDefinition> rewrite = std::nullopt);

// Never fails: without a usable model the rule findings come back with the reason in ai_error.
boost::asio::awaitable<dto::WorkflowAnalysisDto> analyze_workflow(const AgentWorkflowsDeps& deps,
                                                                  proto::WorkflowDefinition workflow, bool use_ai,
                                                                  std::string language);

}  // namespace brindlecrest::desktop::services
