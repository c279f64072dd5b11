#pragma once

// The workflow library and workflow runs for the front end: stored workflows, checks, starting
// a run on a running profile's page, and reading, listing and cancelling runs.

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/run_service.hpp"
#include "app/workflow_reservations.hpp"
#include "core/async/cancellation.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"
#include "desktop/dto/safety_records.hpp"
#include "desktop/errors/workflow_runs_error.hpp"
#include "desktop/services/profiles/profile_pages.hpp"
#include "proto/workflow.hpp"
#include "storage/database.hpp"
#include "storage/run_record.hpp"

namespace brindlecrest::desktop::dto {
class FailedNodes;
}

namespace brindlecrest::desktop::services {

using errors::WorkflowRunsError;

template <class T>
using WorkflowRunsResult = core::Result<T, WorkflowRunsError>;

// The safety gate's answer: a permit held while the action's work runs, or the refusal.
using WorkflowGate =
    std::function<core::Result<std::shared_ptr<void>, dto::GateRefusal>(dto::GatedAction, const dto::ActionTarget&)>;
// Whether the profile's browser is live; the refusal's text when it is not.
using RequireRunning = std::function<WorkflowRunsResult<void>(std::string_view profile_id)>;

struct WorkflowRunsDeps {
  std::shared_ptr<app::RunService> runs;
  storage::Database database;  // the profiles a run reads its fields from
  std::shared_ptr<const ProfilePages> pages;  // the page a run works on
  core::async::CancellationToken stopping;  // left as made: never refused as shutting down
  std::shared_ptr<dto::FailedNodes> failed_nodes;
  std::filesystem::path artifacts_root;
  // None: every gated action is allowed (tests of the library alone).
  WorkflowGate begin_action;
  // The profiles held by runs; none: starts are not serialised per profile.
  std::shared_ptr<app::WorkflowReservations> reservations;
  // None: the run finds out itself when it connects to the page.
  RequireRunning require_running;
};

// An imported workflow as stored, with what the import left for the user to do: the secret
// parameters whose values were not stored, and the script steps that run only once the user
// has saved the workflow as their own.
struct ImportedWorkflow {
  proto::WorkflowDefinition definition;
  std::vector<std::string> unset_secrets;
  std::vector<std::string> script_steps;
};

class WorkflowRuns {
 public:
  explicit WorkflowRuns(WorkflowRunsDeps deps);

  // Gives a blank id one, fills the defaults and stores the definition under the gate's
  // EditWorkflow permit as the user's own. With `edited_from` (the stored `updated_at` the
  // definition was edited from) the save is refused when the stored workflow has changed since.
  boost::asio::awaitable<WorkflowRunsResult<proto::WorkflowDefinition>> save(
      proto::WorkflowDefinition definition, std::optional<std::string> edited_from = std::nullopt);
  boost::asio::awaitable<WorkflowRunsResult<proto::WorkflowDefinition>> get(std::string id);
  boost::asio::awaitable<WorkflowRunsResult<std::vector<proto::WorkflowDefinition>>> list();
  boost::asio::awaitable<WorkflowRunsResult<void>> remove(std::string id);
  // Whether the definition compiles alone under the user's grant; the reason when it does not.
  boost::asio::awaitable<WorkflowRunsResult<bool>> validate(proto::WorkflowDefinition definition);

  // The package text of the stored workflow `id`, or else of the sent definition (written on
  // the spot, nothing checked or stored).
  boost::asio::awaitable<WorkflowRunsResult<std::string>> export_package(std::optional<std::string> id,
                                                                         std::optional<proto::WorkflowDefinition> sent);
  // Stores the package's workflow as imported. A workflow with the same id is replaced only
  // with `replace`, and never while a run of it is going on.
  boost::asio::awaitable<WorkflowRunsResult<ImportedWorkflow>> import_package(std::string text, bool replace);

  // Starts a run of the stored workflow, or of the sent definition (stored first), on the
  // profile's running browser: the profile reserved and its browser claimed for the run's life,
  // the start asked of the safety gate. The run's "workflow:node-status" events go out through
  // `emit`, the calling shell's (may be empty). A sent definition is stored as save stores it,
  // `edited_from` included.
  boost::asio::awaitable<WorkflowRunsResult<app::RunSummary>> execute(
      std::string profile_id, std::optional<std::string> workflow_id,
      std::optional<proto::WorkflowDefinition> definition, std::map<std::string, core::json::Value> parameters,
      std::function<void(std::string_view event, std::string payload)> emit = {},
      std::optional<std::string> edited_from = std::nullopt);

  boost::asio::awaitable<WorkflowRunsResult<app::RunSummary>> summary(std::string run_id);
  boost::asio::awaitable<WorkflowRunsResult<void>> cancel(std::string run_id);
  boost::asio::awaitable<WorkflowRunsResult<storage::RunEventsPage>> events(std::string run_id, std::int64_t after_seq,
                                                                            std::uint32_t limit);
  std::vector<app::ActiveRunInfo> active() const;

 private:
  boost::asio::awaitable<WorkflowRunsResult<proto::WorkflowDefinition>> store(proto::WorkflowDefinition definition,
                                                                             std::optional<std::string> edited_from);
  WorkflowRunsResult<std::shared_ptr<void>> gate(dto::GatedAction action, dto::ActionTarget target) const;

  WorkflowRunsDeps deps_;
};

}  // namespace brindlecrest::desktop::services
