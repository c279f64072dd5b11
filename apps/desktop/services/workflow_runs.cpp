#include "desktop/services/workflow_runs.hpp"

// g++ 12 misreads the coroutine frame allocator of Asio awaitables.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <fmt/format.h>

#include "app/workflow_run_worker.hpp"
#include "browser/cdp/page.hpp"
#include "browser/workflow/conditions.hpp"
#include "core/async/runtime.hpp"
#include "core/crypto.hpp"
#include "core/json/value.hpp"
#include "core/log/log.hpp"
#include "proto/codec/package_json.hpp"
#include "core/text.hpp"
#include "desktop/dto/event_payloads.hpp"
#include "platform/path_component.hpp"
#include "storage/profile_repo.hpp"

namespace brindlecrest::desktop::services {

namespace asio = boost::asio;
namespace wf = browser::workflow;
using Kind = WorkflowRunsError::Kind;

WorkflowRunsError WorkflowRunsError::of(app::RunServiceError e, std::string context) {
  return WorkflowRunsError{Kind::Service, std::move(context), std::move(e)};
}

std::string WorkflowRunsError::display() const {
  if (service) return text.empty() ? service->display() : text + ": " + service->display();
  return text;
}

namespace {

WorkflowRunsError local(Kind kind, std::string text) { return WorkflowRunsError{kind, std::move(text), std::nullopt}; }

// A blocking job's answer; a job that cannot be joined is an internal error. Callers spawn and
// join step by step: g++ 12 destroys a lambda temporary inside a co_await expression twice.
template <class R, class J>
R joined_result(J joined) {
  if (!joined) return core::Err(local(Kind::Internal, "Task join error: " + joined.error().display()));
  return std::move(*joined);
}

#define BC_RUN_BLOCKING(T, job)                                              \
  auto bc_task_ = core::async::spawn_blocking(std::move(job));               \
  auto bc_joined_ = co_await bc_task_.join();                                \
  auto bc_result_ = joined_result<WorkflowRunsResult<T>>(std::move(bc_joined_))

WorkflowRunsResult<void> checked_id(std::string_view value, std::string_view field) {
  if (auto ok = platform::validate_path_component(value, field); !ok) {
    return core::Err(WorkflowRunsError::of(app::RunServiceError::sandbox(ok.error().display()), ""));
  }
  return {};
}

// The profile's page for the run worker, with the page service's refusal as its text.
class RunPages final : public app::RunPageSource {
 public:
  explicit RunPages(std::shared_ptr<const ProfilePages> pages) : pages_(std::move(pages)) {}

  asio::awaitable<core::Result<std::shared_ptr<browser::cdp::CdpClient>, std::string>> connect(
      std::string profile_id) override {
    if (!pages_) co_return core::Err("Profile " + profile_id + " is not running or no CDP session found");
    auto page = co_await pages_->connect(std::move(profile_id));
    if (!page) co_return core::Err(page.error().display());
    co_return std::move(*page);
  }

 private:
  std::shared_ptr<const ProfilePages> pages_;
};

dto::NodeState node_state(wf::NodeRunStatus status) {
  switch (status) {
    case wf::NodeRunStatus::Running:
      return dto::NodeState::Running;
    case wf::NodeRunStatus::Success:
      return dto::NodeState::Success;
    case wf::NodeRunStatus::Failed:
      return dto::NodeState::Failed;
    case wf::NodeRunStatus::Skipped:
      break;
  }
  return dto::NodeState::Skipped;
}

}  // namespace

WorkflowRuns::WorkflowRuns(WorkflowRunsDeps deps) : deps_(std::move(deps)) {}

asio::awaitable<WorkflowRunsResult<proto::WorkflowDefinition>> WorkflowRuns::save(proto::WorkflowDefinition definition) {
  if (auto ok = checked_id(definition.id.text(), "workflow_id"); !ok) co_return core::Err(ok.error());
  auto runs = deps_.runs;
  auto job = [runs, definition = std::move(definition)]() -> WorkflowRunsResult<proto::WorkflowDefinition> {
        if (auto ok = app::validate_workflow_ids(definition); !ok) {
          return core::Err(WorkflowRunsError::of(ok.error(), "Failed to save workflow"));
        }
        const app::WorkflowMetadata metadata{definition.name, definition.description, definition.author,
                                             definition.created_at, definition.updated_at};
        // Saved by the user: from now on it is the user's own and gets the full grant.
        auto saved = runs->save_workflow(definition, metadata, app::WorkflowOrigin::User);
        if (!saved) return core::Err(WorkflowRunsError::of(saved.error(), "Failed to save workflow"));
        return std::move(saved->definition);
      };
  BC_RUN_BLOCKING(proto::WorkflowDefinition, job);
  co_return bc_result_;
}

asio::awaitable<WorkflowRunsResult<proto::WorkflowDefinition>> WorkflowRuns::get(std::string id) {
  if (auto ok = checked_id(id, "workflow_id"); !ok) co_return core::Err(ok.error());
  auto runs = deps_.runs;
  auto job = [runs, id]() -> WorkflowRunsResult<proto::WorkflowDefinition> {
    auto stored = runs->get_workflow(id);
    if (!stored) return core::Err(WorkflowRunsError::of(stored.error(), "Failed to load workflow"));
    return std::move(stored->definition);
  };
  BC_RUN_BLOCKING(proto::WorkflowDefinition, job);
  co_return bc_result_;
}

asio::awaitable<WorkflowRunsResult<std::vector<proto::WorkflowDefinition>>> WorkflowRuns::list() {
  auto runs = deps_.runs;
  auto job = [runs]() -> WorkflowRunsResult<std::vector<proto::WorkflowDefinition>> {
        auto stored = runs->list_workflows();
        if (!stored) return core::Err(WorkflowRunsError::of(stored.error(), "Failed to list workflows"));
        std::vector<proto::WorkflowDefinition> out;
        out.reserve(stored->size());
        for (auto& s : *stored) out.push_back(std::move(s.definition));
        return out;
      };
  BC_RUN_BLOCKING(std::vector<proto::WorkflowDefinition>, job);
  co_return bc_result_;
}

asio::awaitable<WorkflowRunsResult<void>> WorkflowRuns::remove(std::string id) {
  if (auto ok = checked_id(id, "workflow_id"); !ok) co_return core::Err(ok.error());
  if (deps_.runs->is_workflow_running(id)) {
    co_return core::Err(local(Kind::Conflict, "Workflow " + id + " has a run in progress"));
  }
  auto runs = deps_.runs;
  auto job = [runs, id]() -> WorkflowRunsResult<void> {
    auto removed = runs->delete_workflow(id);
    if (!removed) return core::Err(WorkflowRunsError::of(removed.error(), "Failed to delete workflow"));
    return {};
  };
  BC_RUN_BLOCKING(void, job);
  co_return bc_result_;
}

asio::awaitable<WorkflowRunsResult<bool>> WorkflowRuns::validate(proto::WorkflowDefinition definition) {
  auto checked = app::validate_workflow_graph(definition, proto::CapabilityGrant::unrestricted());
  if (!checked) co_return core::Err(WorkflowRunsError::of(checked.error(), "Workflow validation failed"));
  co_return true;
}

namespace {
constexpr std::string_view kContext = "Failed to import workflow package";
}  // namespace

asio::awaitable<WorkflowRunsResult<std::string>> WorkflowRuns::export_package(
    std::optional<std::string> id, std::optional<proto::WorkflowDefinition> sent) {
  if (id) {
    if (auto ok = checked_id(*id, "workflow_id"); !ok) co_return core::Err(ok.error());
    auto runs = deps_.runs;
    auto job = [runs, id = *id]() -> WorkflowRunsResult<std::string> {
      auto text = runs->export_workflow_package(id);
      if (!text) return core::Err(WorkflowRunsError::of(text.error(), "Failed to export workflow package " + id));
      return std::move(text).value();
    };
    BC_RUN_BLOCKING(std::string, job);
    co_return bc_result_;
  }
  if (sent) co_return proto::codec::export_package(std::move(*sent));
  co_return core::Err(local(Kind::InvalidInput, "Either id or workflow must be provided for export"));
}

asio::awaitable<WorkflowRunsResult<proto::WorkflowDefinition>> WorkflowRuns::import_package(std::string text,
                                                                                         bool replace) {
  if (auto sized = app::check_package_size(text); !sized) {
    co_return core::Err(WorkflowRunsError::of(sized.error(), std::string(kContext)));
  }
  auto read = proto::codec::read_package(text);
  if (!read) co_return core::Err(local(Kind::InvalidInput, "Failed to parse workflow package: " + read.error().display()));
  const std::string id = read->id.text();
  if (!core::is_blank(id)) {
    if (auto ok = checked_id(id, "workflow_id"); !ok) co_return core::Err(ok.error());
  }
  auto runs = deps_.runs;
  auto job = [runs, id, replace, text = std::move(text)]() -> WorkflowRunsResult<proto::WorkflowDefinition> {
    if (!core::is_blank(id)) {
      if (runs->is_workflow_running(id)) {
        return core::Err(local(Kind::Conflict, std::string(kContext) + ": Workflow " + id +
                                                   " has a run in progress and cannot be replaced"));
      }
      if (!replace && runs->get_workflow(id)) {
        return core::Err(local(Kind::Conflict, std::string(kContext) + ": Workflow " + id +
                                                   " already exists; import it with replace to overwrite it"));
      }
    }
    auto stored = runs->import_workflow_package(text);
    if (!stored) return core::Err(WorkflowRunsError::of(stored.error(), std::string(kContext)));
    return std::move(stored->definition);
  };
  BC_RUN_BLOCKING(proto::WorkflowDefinition, job);
  if (bc_result_) {
    core::log::info("brindlecrest::workflow", "Workflow package imported successfully",
                    {{"workflow_id", bc_result_->id.text()}, {"name", bc_result_->name}});
  }
  co_return bc_result_;
}

asio::awaitable<WorkflowRunsResult<app::RunSummary>> WorkflowRuns::execute(
    std::string profile_id, std::optional<std::string> workflow_id, std::optional<proto::WorkflowDefinition> definition,
    std::map<std::string, core::json::Value> parameters) {
  if (core::is_blank(profile_id)) co_return core::Err(local(Kind::InvalidInput, "A profile is required to run a workflow"));
  if (auto ok = checked_id(profile_id, "profile_id"); !ok) co_return core::Err(ok.error());
  if (!definition && !workflow_id) {
    co_return core::Err(local(Kind::InvalidInput, "Either workflowId or workflow is required"));
  }
  const std::string flow_id = definition ? definition->id.text() : *workflow_id;
  if (auto ok = checked_id(flow_id, "workflow_id"); !ok) co_return core::Err(ok.error());
  if (deps_.runs->has_active_run_on_profile(profile_id)) {
    co_return core::Err(local(Kind::Conflict, "workflow_profile_active"));
  }

  // The run's scopes: its parameters, resolved against the declared ones, and the profile.
  auto runs = deps_.runs;
  auto database = deps_.database;
  struct Prepared {
    proto::VariableScopes variables;
  };
  auto job = [runs, database, profile_id, flow_id, definition, parameters = std::move(parameters)]() -> WorkflowRunsResult<Prepared> {
        std::vector<proto::WorkflowParameter> declared;
        if (definition) {
          declared = definition->parameters;
        } else {
          auto stored = runs->get_workflow(flow_id);
          if (!stored) return core::Err(WorkflowRunsError::of(stored.error(), "Failed to load workflow"));
          declared = stored->definition.parameters;
        }
        auto profile = storage::ProfileRepository(database).get_profile(profile_id);
        if (!profile) {
          return core::Err(WorkflowRunsError::of(app::RunServiceError(profile.error()), "Failed to load profile"));
        }
        Prepared p;
        for (const auto& [name, value] : parameters) p.variables.set_parameter(name, value);
        if (auto resolved = wf::resolve_parameters(p.variables.parameters, declared); !resolved) {
          return core::Err(local(Kind::InvalidInput, resolved.error().display()));
        }
        p.variables.profile = app::profile_scope(*profile);
        return p;
      };
  BC_RUN_BLOCKING(Prepared, job);
  auto prepared = std::move(bc_result_);
  if (!prepared) co_return core::Err(prepared.error());

  app::WorkflowRunWorker worker;
  worker.profile_id = profile_id;
  worker.flow_id = flow_id;
  worker.variables = std::move(prepared->variables);
  worker.pages = std::make_shared<RunPages>(deps_.pages);
  worker.artifacts_root = deps_.artifacts_root;
  worker.on_status = [emit = deps_.emit, failed = deps_.failed_nodes](const std::string& run_id,
                                                                      const std::string& profile,
                                                                      const std::string& flow,
                                                                      const wf::NodeStatusUpdate& update) {
    const dto::NodeStatusReporter report(emit, run_id, profile, flow, failed);
    report(update.step_id, node_state(update.status), update.error);
  };

  app::RunStart start;
  // 122 random bits: run ids name folders and journal rows and must not collide.
  start.run_id = core::random_uuid_v4();
  start.workflow_id = flow_id;
  start.definition = std::move(definition);
  start.profile_id = profile_id;
  start.origin = app::WorkflowOrigin::User;
  app::CompiledRunWorker body = app::make_run_worker(std::move(worker));
  auto started = co_await deps_.runs->start_compiled_run(std::move(start), std::move(body));
  if (!started) co_return core::Err(WorkflowRunsError::of(started.error(), "Failed to start workflow run"));
  co_return co_await summary(*started);
}

asio::awaitable<WorkflowRunsResult<app::RunSummary>> WorkflowRuns::summary(std::string run_id) {
  if (auto ok = checked_id(run_id, "run_id"); !ok) co_return core::Err(ok.error());
  auto runs = deps_.runs;
  auto job = [runs, run_id]() -> WorkflowRunsResult<app::RunSummary> {
    auto s = runs->get_run_summary(run_id);
    if (!s) return core::Err(WorkflowRunsError::of(s.error(), "Failed to load run summary"));
    return std::move(s).value();
  };
  BC_RUN_BLOCKING(app::RunSummary, job);
  co_return bc_result_;
}

asio::awaitable<WorkflowRunsResult<void>> WorkflowRuns::cancel(std::string run_id) {
  if (auto ok = checked_id(run_id, "run_id"); !ok) co_return core::Err(ok.error());
  auto cancelled = co_await deps_.runs->cancel_run(run_id);
  if (!cancelled) co_return core::Err(WorkflowRunsError::of(cancelled.error(), "Failed to cancel run"));
  co_return core::Ok;
}

asio::awaitable<WorkflowRunsResult<storage::RunEventsPage>> WorkflowRuns::events(std::string run_id,
                                                                                  std::int64_t after_seq,
                                                                                  std::uint32_t limit) {
  if (auto ok = checked_id(run_id, "run_id"); !ok) co_return core::Err(ok.error());
  auto runs = deps_.runs;
  auto job = [runs, run_id, after_seq, limit]() -> WorkflowRunsResult<storage::RunEventsPage> {
        auto page = runs->get_run_events(run_id, after_seq, limit);
        if (!page) return core::Err(WorkflowRunsError::of(page.error(), "Failed to load run events"));
        return std::move(page).value();
      };
  BC_RUN_BLOCKING(storage::RunEventsPage, job);
  co_return bc_result_;
}

std::vector<app::ActiveRunInfo> WorkflowRuns::active() const { return deps_.runs->list_active_runs(); }

#undef BC_RUN_BLOCKING

}  // namespace brindlecrest::desktop::services
