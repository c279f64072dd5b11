#include "desktop/services/agent/agent_workflows.hpp"

#include "app/agent/draft.hpp"
#include "app/agent/review_ai.hpp"
#include "app/agent/usage_limits.hpp"
#include "app/run_service_error.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "desktop/errors/texts.hpp"
#include "platform/path_component.hpp"

namespace brindlecrest::desktop::services {

namespace agent = app::agent;

namespace {

double total_tokens(const app::llm::TokenUsage& usage) {
  return static_cast<double>(agent::saturating_add(usage.prompt_tokens, usage.completion_tokens));
}

dto::Finding dto_of(const agent::analyze::Finding& f) {
  using S = agent::analyze::Severity;
  const dto::FindingSeverity severity = f.severity == S::Error     ? dto::FindingSeverity::Error
                                        : f.severity == S::Warning ? dto::FindingSeverity::Warning
                                                                   : dto::FindingSeverity::Info;
  const dto::FindingSource source =
      f.source == agent::analyze::FindingSource::Ai ? dto::FindingSource::Ai : dto::FindingSource::Rule;
  return {severity, source, f.rule, f.node_id, f.title, f.detail, f.suggestion};
}

}  // namespace

boost::asio::awaitable<AgentCallResult<dto::AgentDraftDto>> draft_workflow(
    const AgentWorkflowsDeps& deps, std::string prompt, std::optional<std::string> profile_id,
    std::optional<std::string> provider_id, std::optional<proto::WorkflowDefinition> rewrite) {
  std::string request(core::trim_white_space(prompt));
  if (request.empty()) co_return core::Err(AgentCallError::refusal(std::string(errors::kDraftRequestEmpty)));
  if (core::utf8_char_count(request) > kDraftPromptChars)
    co_return core::Err(
        AgentCallError::refusal("The request is longer than " + std::to_string(kDraftPromptChars) + " characters."));
  if (profile_id) {
    if (auto ok = platform::validate_path_component(*profile_id, "profile_id"); !ok)
      co_return core::Err(AgentCallError{app::RunServiceError::sandbox(ok.error().display())});
  }
  // Each awaitable is built in a statement of its own (g++ 12, core/async/runtime.hpp).
  auto making = deps.model(std::move(provider_id));
  auto client = co_await std::move(making);
  if (!client) co_return core::Err(std::move(client.error()));

  agent::draft::DraftRequest draft;
  draft.request = std::move(request);
  draft.rewrite = std::move(rewrite);
  if (profile_id) {
    auto looking = page_snapshot_for_agent(deps.pages, *profile_id);
    draft.page = co_await std::move(looking);
  }
  auto drafting = agent::draft::draft_workflow(**client, std::move(draft));
  auto drafted = co_await std::move(drafting);
  if (!drafted) co_return core::Err(AgentCallError{drafted.error()});

  dto::AgentDraftDto out;
  if (auto* w = std::get_if<agent::draft::DraftedWorkflow>(&*drafted)) {
    out.kind = dto::AgentDraftKind::Workflow;
    out.workflow = std::move(w->workflow);
    out.attempts = w->attempts;
    out.grounded = w->grounded;
    out.total_tokens = total_tokens(w->usage);
  } else {
    auto& q = std::get<agent::draft::DraftQuestion>(*drafted);
    out.kind = dto::AgentDraftKind::Question;
    out.question = std::move(q.question);
    out.total_tokens = total_tokens(q.usage);
  }
  co_return out;
}

boost::asio::awaitable<dto::WorkflowAnalysisDto> analyze_workflow(const AgentWorkflowsDeps& deps,
                                                                  proto::WorkflowDefinition workflow, bool use_ai,
                                                                  std::string language) {
  std::string language_name = agent_language_name(language);
  ModelClient client;
  std::optional<std::string> client_error;
  if (use_ai) {
    auto making = deps.model(std::nullopt);
    auto made = co_await std::move(making);
    if (made) client = std::move(*made);
    else client_error = made.error().display();
  }
  auto reviewing = agent::analyze::review_with_ai(client.get(), std::move(language_name), workflow);
  agent::analyze::WorkflowAnalysis review = co_await std::move(reviewing);
  if (client_error) review.ai_error = std::move(client_error);
  dto::WorkflowAnalysisDto out;
  out.summary = std::move(review.summary);
  for (const auto& f : review.findings) out.findings.push_back(dto_of(f));
  out.ai_reviewed = review.ai_reviewed;
  out.ai_error = std::move(review.ai_error);
  out.total_tokens = total_tokens(review.usage);
  co_return out;
}

}  // namespace brindlecrest::desktop::services
