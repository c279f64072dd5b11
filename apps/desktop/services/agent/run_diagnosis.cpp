#include "desktop/services/agent/run_diagnosis.hpp"

#include "app/agent/diagnosis.hpp"
#include "app/agent/diagnosis_ai.hpp"
#include "core/async/runtime.hpp"
#include "core/text.hpp"

namespace brindlecrest::desktop::services {

namespace diagnose = app::agent::diagnose;

namespace {

dto::FailureCategory category_of(diagnose::FailureCategory c) {
  using In = diagnose::FailureCategory;
  using Out = dto::FailureCategory;
  switch (c) {
    case In::ElementNotFound: return Out::ElementNotFound;
    case In::Timeout: return Out::Timeout;
    case In::Navigation: return Out::Navigation;
    case In::Network: return Out::Network;
    case In::Blocked: return Out::Blocked;
    case In::BrowserGone: return Out::BrowserGone;
    case In::Workflow: return Out::Workflow;
    case In::Unknown: break;
  }
  return Out::Unknown;
}

}  // namespace

boost::asio::awaitable<core::Result<diagnose::FailedRun, FailedRunUnread>> RunDiagnoses::failed_run_context(
    std::string run_id) const {
  auto job = [runs = deps_.runs, run_id] { return diagnose::read_failed_run(*runs, run_id); };
  auto running = core::async::run_blocking(std::move(job));
  auto joined = co_await std::move(running);
  if (!joined) co_return core::Err(FailedRunUnread(joined.error()));
  if (!*joined) co_return core::Err(FailedRunUnread(joined->error()));
  diagnose::FailedRun run = std::move(joined->value());
  if (!run.failed_step_id && deps_.failed_nodes) {
    if (auto reported = deps_.failed_nodes->find(run_id)) {
      run.failed_step_id = reported->node_id;
      if (reported->message && !core::is_blank(*reported->message)) run.error = *reported->message;
    }
  }
  co_return run;
}

boost::asio::awaitable<AgentCallResult<dto::RunDiagnosisDto>> RunDiagnoses::diagnose(std::string run_id, bool use_ai,
                                                                                    std::string language) const {
  // Each awaitable is built in a statement of its own (g++ 12, core/async/runtime.hpp).
  auto gathering = failed_run_context(run_id);
  auto gathered = co_await std::move(gathering);
  if (!gathered) co_return core::Err(AgentCallError::of(gathered.error()));
  diagnose::FailedRun run = std::move(*gathered);
  std::optional<std::string> profile = run.profile_id;
  if (!profile && deps_.run_profile) profile = deps_.run_profile(run_id);

  diagnose::DiagnosisInput input{std::move(run.workflow), run.error, run.failed_step_id, std::nullopt};
  // Without the model nothing reads the page: the browser is left alone.
  if (use_ai && profile) {
    auto looking = page_snapshot_for_agent(deps_.pages, *profile);
    input.page = co_await std::move(looking);
  }

  ModelClient client;
  std::optional<std::string> pending_ai_error;
  if (use_ai) {
    auto making = deps_.model();
    auto made = co_await std::move(making);
    if (made) client = std::move(*made);
    else pending_ai_error = made.error().display();
  }
  diagnose::Diagnosis found = diagnose::classify_failure(input);
  if (client) {
    auto asking = diagnose::diagnose_with_model(*client, input, agent_language_name(language), found);
    co_await std::move(asking);
  }
  if (pending_ai_error) found.ai_error = std::move(pending_ai_error);

  dto::RunDiagnosisDto out;
  out.run_id = run_id;
  out.category = category_of(found.category);
  out.cause = std::move(found.cause);
  out.suggestion = std::move(found.suggestion);
  out.node_id = std::move(found.node_id);
  for (const auto& node : input.workflow.nodes)
    if (!out.node_id.empty() && node.id.view() == out.node_id) out.node_label = node.label();
  out.proposed_selector = std::move(found.proposed_selector);
  out.confidence = found.confidence;
  out.ai_reviewed = found.ai_reviewed;
  out.ai_error = std::move(found.ai_error);
  out.error = std::move(run.error);
  if (deps_.kept) deps_.kept->insert_or_assign(run_id, out);
  co_return out;
}

std::optional<dto::RunDiagnosisDto> RunDiagnoses::kept(std::string_view run_id) const {
  if (!deps_.kept) return std::nullopt;
  return deps_.kept->get(run_id);
}

}  // namespace brindlecrest::desktop::services
