#pragma once

// The tools that read the application's own data: profiles, saved workflows and recent runs,
// each handed to the model as one untrusted block.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/agent/diagnosis_run.hpp"
#include "app/agent/session.hpp"
#include "proto/workflow.hpp"

namespace brindlecrest::app::agent {

struct ProfileRow {
  std::string id, name, group_id;
  bool running = false, has_proxy = false;
};
struct WorkflowRow {
  std::string id, name;
  std::uint64_t node_count = 0;
  std::vector<std::string> parameters;
};
struct RunRow {
  std::string id, workflow, profile, status;
  std::optional<std::string> detail;  // "-" when absent
};

// The application's data as the agent may read it; failures of the host arrive as AgentError.
class AgentAppData {
 public:
  virtual ~AgentAppData() = default;
  virtual boost::asio::awaitable<AgentResult<std::vector<ProfileRow>>> list_profiles() = 0;
  virtual boost::asio::awaitable<AgentResult<std::vector<WorkflowRow>>> list_workflows() = 0;
  // None: no workflow with that id.
  virtual boost::asio::awaitable<AgentResult<std::optional<proto::WorkflowDefinition>>> read_workflow(
      std::string workflow_id) = 0;
  virtual boost::asio::awaitable<AgentResult<std::vector<RunRow>>> list_recent_runs(std::uint32_t limit) = 0;
  // None: the run is unknown or did not fail.
  virtual boost::asio::awaitable<AgentResult<std::optional<diagnose::FailedRun>>> explain_run(std::string run_id) = 0;
};

std::string render_row(const ProfileRow& row);
std::string render_row(const WorkflowRow& row);
std::string render_row(const RunRow& row);

// Runs list_profiles, list_workflows, read_workflow, list_recent_runs and explain_run; every other
// tool goes to `next`.
class AppDataTools final : public DataToolRunner {
 public:
  AppDataTools(const AgentSession& session, std::shared_ptr<AgentAppData> data, std::shared_ptr<DataToolRunner> next = {})
      : session_(session), data_(std::move(data)), next_(std::move(next)) {}
  boost::asio::awaitable<std::optional<AgentResult<std::string>>> run(const llm::ToolCall& call) override;

 private:
  const AgentSession& session_;
  std::shared_ptr<AgentAppData> data_;
  std::shared_ptr<DataToolRunner> next_;
};

}  // namespace brindlecrest::app::agent
