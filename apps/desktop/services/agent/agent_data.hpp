#pragma once

// The application's own data as an agent session reads it: the stored profiles with whether
// their browsers are live, the saved workflows, the recent runs and a failed run's explanation.
// One per session; it holds only shared handles, so the session's tasks may share it.

#include <functional>
#include <memory>
#include <string_view>

#include "app/agent/tool_data.hpp"
#include "app/run_service.hpp"
#include "app/workflow_queries.hpp"
#include "desktop/services/agent/run_diagnosis.hpp"
#include "storage/database.hpp"

namespace brindlecrest::desktop::services {

struct AgentDataDeps {
  storage::Database database;  // the profiles
  std::shared_ptr<const app::RunService> runs;
  // Whether the profile's browser is live (the process manager, else a running session or a
  // kept connection).
  std::function<bool(std::string_view profile_id)> is_running;
  // The profile a run was recorded for, for runs whose journal names none.
  app::agent_runtime::RunProfileLookup run_profile;
  std::shared_ptr<const RunDiagnoses> diagnoses;  // explains failed runs
};

// At most this many profiles are listed, newest created first.
inline constexpr std::size_t kAgentProfileRows = 200;

// Every failure is the run-service error Internal carrying the text the front end would get
// ("Internal error: " + text when shown); a missing workflow or a run that is unknown or did
// not fail is nothing.
class AgentData final : public app::agent::AgentAppData {
 public:
  explicit AgentData(AgentDataDeps deps);

  boost::asio::awaitable<app::agent::AgentResult<std::vector<app::agent::ProfileRow>>> list_profiles() override;
  boost::asio::awaitable<app::agent::AgentResult<std::vector<app::agent::WorkflowRow>>> list_workflows() override;
  boost::asio::awaitable<app::agent::AgentResult<std::optional<proto::WorkflowDefinition>>> read_workflow(
      std::string workflow_id) override;
  boost::asio::awaitable<app::agent::AgentResult<std::vector<app::agent::RunRow>>> list_recent_runs(
      std::uint32_t limit) override;
  boost::asio::awaitable<app::agent::AgentResult<std::optional<app::agent::diagnose::FailedRun>>> explain_run(
      std::string run_id) override;

 private:
  AgentDataDeps deps_;
  app::agent_runtime::RunQueries queries_;
};

}  // namespace brindlecrest::desktop::services
