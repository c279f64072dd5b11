#include "desktop/services/agent/agent_data.hpp"

#include "app/profile_catalog.hpp"
#include "core/async/runtime.hpp"
#include "platform/path_component.hpp"

namespace brindlecrest::desktop::services {

namespace agent = app::agent;
using agent::AgentError;

namespace {

// A failure of the host's own reads, as the agent's tools report it: an internal run error with
// the failure's text.
template <class E>
AgentError host_error(const E& e) {
  return AgentError::from_run(app::RunServiceError::internal(e.display()));
}

}  // namespace

AgentData::AgentData(AgentDataDeps deps) : deps_(std::move(deps)), queries_(deps_.runs, deps_.run_profile) {}

boost::asio::awaitable<agent::AgentResult<std::vector<agent::ProfileRow>>> AgentData::list_profiles() {
  auto job = [db = deps_.database]() -> core::Result<std::vector<storage::ProfileRecord>, storage::StorageError> {
    auto all = app::ProfileCatalog(db).all();
    if (!all) return core::Err(all.error());
    if (all->size() > kAgentProfileRows) all->resize(kAgentProfileRows);
    return std::move(*all);
  };
  auto running = core::async::run_blocking(std::move(job));
  auto joined = co_await std::move(running);
  if (!joined) co_return core::Err(host_error(AgentCallError{joined.error()}));
  if (!*joined) co_return core::Err(host_error(joined->error()));
  std::vector<agent::ProfileRow> rows;
  for (const storage::ProfileRecord& p : joined->value()) {
    const bool live = deps_.is_running && deps_.is_running(p.id);
    rows.push_back({p.id, p.name, p.group_id, live, p.proxy.has_value()});
  }
  co_return rows;
}

boost::asio::awaitable<agent::AgentResult<std::vector<agent::WorkflowRow>>> AgentData::list_workflows() {
  auto listing = queries_.summarize_workflows();
  auto listed = co_await std::move(listing);
  if (!listed) co_return core::Err(host_error(listed.error()));
  std::vector<agent::WorkflowRow> rows;
  for (auto& w : *listed) rows.push_back({std::move(w.id), std::move(w.name), w.step_count, std::move(w.parameter_names)});
  co_return rows;
}

boost::asio::awaitable<agent::AgentResult<std::optional<proto::WorkflowDefinition>>> AgentData::read_workflow(
    std::string workflow_id) {
  if (!platform::validate_path_component(workflow_id, "workflow_id")) co_return std::nullopt;
  auto finding = queries_.find_workflow(std::move(workflow_id));
  auto found = co_await std::move(finding);
  if (!found) {
    if (app::agent_runtime::is_not_found(found.error())) co_return std::nullopt;
    co_return core::Err(host_error(found.error()));
  }
  co_return std::move(*found);
}

boost::asio::awaitable<agent::AgentResult<std::vector<agent::RunRow>>> AgentData::list_recent_runs(std::uint32_t limit) {
  auto collecting = queries_.collect_recent_runs(limit);
  auto collected = co_await std::move(collecting);
  if (!collected) co_return core::Err(host_error(collected.error()));
  std::vector<agent::RunRow> rows;
  for (auto& r : *collected) {
    std::optional<std::string> detail;
    if (!r.error.empty()) detail = std::move(r.error);
    rows.push_back({std::move(r.run_id), std::move(r.workflow_name), std::move(r.profile_id), std::move(r.status),
                    std::move(detail)});
  }
  co_return rows;
}

boost::asio::awaitable<agent::AgentResult<std::optional<agent::diagnose::FailedRun>>> AgentData::explain_run(
    std::string run_id) {
  if (!deps_.diagnoses) co_return std::nullopt;
  auto gathering = deps_.diagnoses->failed_run_context(std::move(run_id));
  auto gathered = co_await std::move(gathering);
  if (gathered) co_return std::move(*gathered);
  if (const auto* read = std::get_if<agent::diagnose::FailedRunError>(&gathered.error())) {
    using Kind = agent::diagnose::FailedRunError::Kind;
    if (read->kind != Kind::RunService || app::agent_runtime::is_not_found(read->run)) co_return std::nullopt;
  }
  co_return core::Err(host_error(AgentCallError::of(gathered.error())));
}

}  // namespace brindlecrest::desktop::services
