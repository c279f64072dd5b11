/*
 * Answers questions about workflows and runs from a RunService, in two layers. The free functions
 * do the reading, block while they do it and return a RunResult. The RunQueries coroutines pack
 * the same call into a job, hand it to spawn_blocking and await its end, so the awaiting coroutine
 * does not run the store reads itself. Both layers report failure through RunServiceError; joined
 * folds a failed job into that type.
 */
#include "app/workflow_queries.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "core/async/runtime.hpp"

namespace brindlecrest::app::agent_runtime {

namespace {

using storage::StorageError;

// Lists parameters by name only and reduces the nodes to their count.
AgentWorkflowEntry entry_of(const proto::WorkflowDefinition& w) {
  AgentWorkflowEntry e{w.id.text(), w.name, w.description, {}, w.nodes.size()};
  e.parameter_names.reserve(w.parameters.size());
  for (const auto& p : w.parameters) e.parameter_names.push_back(p.name.text());
  return e;
}

// The recorded profile first, then the active entry's own.
std::string profile_of(const RunProfileLookup& run_profile, std::string_view run_id,
                       const std::optional<std::string>& from_active) {
  // The lookup itself may be unset, and a set one may know nothing of the run. With no active
  // entry either, the result is empty text.
  if (run_profile) {
    if (auto p = run_profile(run_id)) return *p;
  }
  return from_active.value_or("");
}

// Flattens two levels of failure. A job that did not finish becomes a task_join error; otherwise
// the job's own result is passed on, which may still hold an error.
template <class T>
RunResult<T> joined(core::Result<RunResult<T>, core::async::JoinError> j) {
  if (!j) return core::Err(RunServiceError::task_join(j.error()));
  return std::move(*j);
}

}  // namespace

bool is_not_found(const RunServiceError& error) {
  if (error.kind == RunServiceError::Kind::NotFound) return true;
  // error.storage is looked at only for errors of kind Storage. The store's kinds that name
  // something missing are listed one by one, so a new kind counts as a real failure until it is
  // added.
  if (error.kind != RunServiceError::Kind::Storage) return false;
  switch (error.storage.kind) {
    case StorageError::Kind::ProfileNotFound:
    case StorageError::Kind::SavedProxyNotFound:
    case StorageError::Kind::WorkflowNotFound:
    case StorageError::Kind::SnapshotNotFound:
    case StorageError::Kind::ChunkNotFound:
    case StorageError::Kind::DanglingActiveSnapshot: return true;
    default: return false;
  }
}

// Any failure, not only a missing workflow, falls back to the id, so a list can still be shown.
std::string workflow_display_name(const RunService& runs, std::string_view workflow_id) {
  auto stored = runs.get_workflow(workflow_id);
  return stored ? stored->definition.name : std::string(workflow_id);
}

RunResult<std::vector<AgentWorkflowEntry>> summarize_workflows(const RunService& runs) {
  auto stored = runs.list_workflows();
  if (!stored) return core::Err(stored.error());
  std::vector<AgentWorkflowEntry> out;
  out.reserve(stored->size());
  for (const auto& s : *stored) out.push_back(entry_of(s.definition));
  return out;
}

RunResult<std::optional<proto::WorkflowDefinition>> find_workflow(const RunService& runs, std::string_view id) {
  auto stored = runs.get_workflow(id);
  if (!stored) {
    // A missing workflow is a success holding an empty optional; other failures stay errors.
    // load_run_workflow differs: there a missing workflow is an error.
    if (is_not_found(stored.error())) return std::optional<proto::WorkflowDefinition>();
    return core::Err(stored.error());
  }
  return std::optional<proto::WorkflowDefinition>(std::move(stored->definition));
}

RunResult<std::vector<AgentRunEntry>> collect_recent_runs(const RunService& runs, const std::vector<ActiveRunInfo>& active,
                                                          std::uint64_t limit, const RunProfileLookup& run_profile) {
  // Returns before the store is asked, so a limit of 0 cannot fail.
  if (limit == 0) return std::vector<AgentRunEntry>();
  auto stored = runs.list_recent_runs(limit);
  if (!stored) return core::Err(stored.error());
  std::vector<AgentRunEntry> out;
  out.reserve(stored->size() + active.size());
  std::set<std::string, std::less<>> seen;
  for (auto& r : *stored) {
    std::optional<std::string> from_active;
    // For a run that is both stored and active, only the profile is taken from the active entry;
    // status and times come from the store.
    for (const auto& a : active) {
      if (a.run_id == r.id) {
        from_active = a.profile_id;
        break;
      }
    }
    // Has to happen before r.id is moved into the entry below; the lookups that take r.id and
    // r.workflow_id also come first.
    seen.insert(r.id);
    AgentRunEntry e;
    e.profile_id = profile_of(run_profile, r.id, from_active);
    // The name the run was started under; a run of an older build kept none.
    auto summary = runs.get_run_summary(r.id);
    e.workflow_name = summary && summary->workflow_name ? *summary->workflow_name
                                                        : workflow_display_name(runs, r.workflow_id);
    e.run_id = std::move(r.id);
    e.workflow_id = std::move(r.workflow_id);
    e.status = std::move(r.status);
    e.started_at = std::move(r.created_at);
    e.updated_at = std::move(r.updated_at);
    e.error = r.failure.value_or("");
    out.push_back(std::move(e));
  }
  // Adds active runs the store did not return. They have no update time of their own here, so the
  // start time fills both fields.
  for (const auto& a : active) {
    if (seen.contains(a.run_id)) continue;
    out.push_back(AgentRunEntry{a.run_id, a.workflow_id, workflow_display_name(runs, a.workflow_id),
                                profile_of(run_profile, a.run_id, a.profile_id), a.status, a.started_at,
                                a.started_at, ""});
  }
  // RFC 3339 texts sort by time byte by byte; the stable sort keeps the store's order on ties.
  std::stable_sort(out.begin(), out.end(),
                   [](const AgentRunEntry& a, const AgentRunEntry& b) { return a.started_at > b.started_at; });
  // Cut only after merging and sorting. With limit 2, stored runs from 10:00 and 09:00 and another
  // active one from 09:30, the 09:00 run is the one dropped.
  if (out.size() > limit) out.resize(limit);
  return out;
}

// Collects the journal page by page, passing the last sequence seen as the next bound. An error on
// a later page discards what was already read.
RunResult<std::vector<storage::RunEvent>> read_run_journal(const RunService& runs, std::string_view run_id) {
  std::vector<storage::RunEvent> all;
  std::uint64_t bound = 0;
  for (;;) {
    auto page = runs.get_run_events(run_id, static_cast<std::int64_t>(bound), kJournalPageSize);
    if (!page) return core::Err(page.error());
    if (page->events.empty()) break;
    // Taken before the events are moved into the result.
    const std::uint64_t last = page->events.back().sequence;
    const bool more = page->has_more;
    all.insert(all.end(), std::make_move_iterator(page->events.begin()), std::make_move_iterator(page->events.end()));
    // A journal that does not advance would loop for ever.
    if (last <= bound || !more) break;
    bound = last;
  }
  return all;
}

RunResult<proto::WorkflowDefinition> load_run_workflow(const RunService& runs, std::string_view workflow_id) {
  auto stored = runs.get_workflow(workflow_id);
  if (!stored) return core::Err(stored.error());
  return std::move(stored->definition);
}

// Each form spawns its job and joins it in separate statements (g++ 12, core/async/runtime.hpp).
boost::asio::awaitable<RunResult<std::vector<AgentWorkflowEntry>>> RunQueries::summarize_workflows() const {
  // The job captures its own copy of runs_ and not this, so it does not depend on the RunQueries
  // object once it has been spawned.
  auto job = [runs = runs_] { return agent_runtime::summarize_workflows(*runs); };
  auto task = core::async::spawn_blocking(std::move(job));
  co_return joined(co_await task.join());
}

boost::asio::awaitable<RunResult<std::optional<proto::WorkflowDefinition>>> RunQueries::find_workflow(
    std::string id) const {
  // The id moves into the job, which keeps the text alive for the string_view that find_workflow
  // takes.
  auto job = [runs = runs_, id = std::move(id)] { return agent_runtime::find_workflow(*runs, id); };
  auto task = core::async::spawn_blocking(std::move(job));
  co_return joined(co_await task.join());
}

boost::asio::awaitable<RunResult<std::vector<AgentRunEntry>>> RunQueries::collect_recent_runs(std::uint64_t limit) const {
  // The active runs are listed while the job is being built, before the store is read. A run that
  // ends in between can show up in both lists, and collect_recent_runs then keeps the stored
  // entry.
  auto job = [runs = runs_, active = runs_->list_active_runs(), limit, lookup = run_profile_] {
    return agent_runtime::collect_recent_runs(*runs, active, limit, lookup);
  };
  auto task = core::async::spawn_blocking(std::move(job));
  co_return joined(co_await task.join());
}

boost::asio::awaitable<RunResult<std::vector<storage::RunEvent>>> RunQueries::read_run_journal(std::string run_id) const {
  auto job = [runs = runs_, run_id = std::move(run_id)] { return agent_runtime::read_run_journal(*runs, run_id); };
  auto task = core::async::spawn_blocking(std::move(job));
  co_return joined(co_await task.join());
}

boost::asio::awaitable<RunResult<proto::WorkflowDefinition>> RunQueries::load_run_workflow(std::string workflow_id) const {
  auto job = [runs = runs_, id = std::move(workflow_id)] { return agent_runtime::load_run_workflow(*runs, id); };
  auto task = core::async::spawn_blocking(std::move(job));
  co_return joined(co_await task.join());
}

}  // namespace brindlecrest::app::agent_runtime
