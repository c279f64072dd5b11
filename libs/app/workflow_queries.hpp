#pragma once

// What the agent asks about saved workflows and past runs. Each query only reads; the blocking
// forms touch the database and run on the blocking pool, the `RunQueries` forms run each one
// as one blocking job and await it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/active_runs.hpp"
#include "app/run_service.hpp"
#include "proto/workflow.hpp"
#include "storage/run_event.hpp"

namespace brindlecrest::app::agent_runtime {

// One saved workflow as the agent lists it.
struct AgentWorkflowEntry {
  std::string id;
  std::string name;
  std::string description;
  std::vector<std::string> parameter_names;  // in the workflow's order
  std::uint64_t step_count = 0;              // its nodes
  friend bool operator==(const AgentWorkflowEntry&, const AgentWorkflowEntry&) = default;
};

// One run as the agent lists it, from its stored row or from its active entry.
struct AgentRunEntry {
  std::string run_id;
  std::string workflow_id;
  std::string workflow_name;  // the stored name, or the id when it cannot be read
  std::string profile_id;     // empty when none is known
  std::string status;
  std::string started_at;
  std::string updated_at;
  std::string error;  // of the latest RunFailed entry; empty for an active entry
  friend bool operator==(const AgentRunEntry&, const AgentRunEntry&) = default;
};

// The profile the application recorded for a run, when it holds one.
using RunProfileLookup = std::function<std::optional<std::string>(std::string_view run_id)>;

inline constexpr std::uint32_t kJournalPageSize = 500;

// The stored name of the workflow, or its id when it cannot be read; never fails.
std::string workflow_display_name(const RunService& runs, std::string_view workflow_id);

// Every stored workflow, newest update first.
RunResult<std::vector<AgentWorkflowEntry>> summarize_workflows(const RunService& runs);
// The definition without its store metadata; none when it is not stored.
RunResult<std::optional<proto::WorkflowDefinition>> find_workflow(const RunService& runs, std::string_view id);
// The newest `limit` stored runs merged with the active runs that are not among them, newest
// start first, cut to `limit`. `active` is a snapshot taken before the query.
RunResult<std::vector<AgentRunEntry>> collect_recent_runs(const RunService& runs, const std::vector<ActiveRunInfo>& active,
                                                          std::uint64_t limit, const RunProfileLookup& run_profile);
// The whole journal in sequence order, read page by page; any failure drops what was read.
RunResult<std::vector<storage::RunEvent>> read_run_journal(const RunService& runs, std::string_view run_id);
// The definition the run was made from; a missing workflow is the store's error, unchanged.
RunResult<proto::WorkflowDefinition> load_run_workflow(const RunService& runs, std::string_view workflow_id);

// Whether a run-service error means "no such workflow or run".
bool is_not_found(const RunServiceError& error);

// The same queries, each as one blocking job; a job that cannot be joined is TaskJoin.
class RunQueries {
 public:
  RunQueries(std::shared_ptr<const RunService> runs, RunProfileLookup run_profile)
      : runs_(std::move(runs)), run_profile_(std::move(run_profile)) {}

  boost::asio::awaitable<RunResult<std::vector<AgentWorkflowEntry>>> summarize_workflows() const;
  boost::asio::awaitable<RunResult<std::optional<proto::WorkflowDefinition>>> find_workflow(std::string id) const;
  // Takes the active-run snapshot itself, on the calling task, before the job starts.
  boost::asio::awaitable<RunResult<std::vector<AgentRunEntry>>> collect_recent_runs(std::uint64_t limit) const;
  boost::asio::awaitable<RunResult<std::vector<storage::RunEvent>>> read_run_journal(std::string run_id) const;
  boost::asio::awaitable<RunResult<proto::WorkflowDefinition>> load_run_workflow(std::string workflow_id) const;

 private:
  std::shared_ptr<const RunService> runs_;
  RunProfileLookup run_profile_;
};

}  // namespace brindlecrest::app::agent_runtime
