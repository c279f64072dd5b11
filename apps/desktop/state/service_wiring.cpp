#include "desktop/state/service_wiring.hpp"

#include <algorithm>

#include "app/llm/openai_compat.hpp"
#include "core/async/runtime.hpp"
#include "desktop/auth/service.hpp"
#include "desktop/services/agent/agent_data.hpp"
#include "desktop/services/agent/agent_models.hpp"
#include "desktop/services/agent/agent_pages.hpp"
#include "desktop/services/agent/agent_workflows.hpp"
#include "desktop/services/agent/run_diagnosis.hpp"
#include "desktop/services/profiles/profile_fields.hpp"
#include "desktop/services/profiles/profile_runtime.hpp"
#include "desktop/services/profiles/profile_service.hpp"
#include "desktop/services/runs/workflow_runs.hpp"
#include "grid/process_manager.hpp"
#include "browser/launch/launcher.hpp"

namespace brindlecrest::desktop {

namespace {

std::optional<dto::NetworkWait> wait_of(const grid::ProcessManager* processes, std::string_view id) {
  if (!processes) return std::nullopt;
  const auto wait = processes->network_wait_of(id);
  if (!wait) return std::nullopt;
  return *wait == grid::NetworkWait::ControlLost ? dto::NetworkWait::ControlLost : dto::NetworkWait::ProxyUnreachable;
}

class RuntimeActivity final : public services::ProfileActivity {
 public:
  RuntimeActivity(std::shared_ptr<const services::ProfileRuntime> runtime,
                  std::shared_ptr<const grid::ProcessManager> processes)
      : runtime_(std::move(runtime)), processes_(std::move(processes)) {}

  std::vector<std::pair<std::string, dto::ProfileRuntime>> active_profiles() const override {
    std::vector<std::string> ids = runtime_->starting_ids();
    for (auto& id : runtime_->live_ids()) ids.push_back(std::move(id));
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::vector<std::pair<std::string, dto::ProfileRuntime>> out;
    for (auto& id : ids) {
      auto runtime = runtime_of(id);
      out.emplace_back(std::move(id), std::move(runtime));
    }
    return out;
  }

  dto::ProfileRuntime runtime_of(std::string_view id) const override {
    dto::ProfileRuntime r;
    r.network_wait = wait_of(processes_.get(), id);
    if (!runtime_->is_running(id)) {
      r.starting = runtime_->is_starting(id);
    } else if (auto session = runtime_->running(id)) {
      r.running_mode = session->mode;
      r.pid = session->pid;
    } else {
      // A browser of the process manager whose session is not up yet (or no longer) is Chrome's.
      r.running_mode = dto::SessionMode::Chrome;
      if (processes_) r.pid = processes_->pid_of(id);
    }
    return r;
  }

  std::optional<std::uint32_t> browser_pid(std::string_view id) const override {
    if (processes_)
      if (auto pid = processes_->pid_of(id)) return pid;
    if (auto session = runtime_->running(id)) return session->pid;
    return std::nullopt;
  }

 private:
  std::shared_ptr<const services::ProfileRuntime> runtime_;
  std::shared_ptr<const grid::ProcessManager> processes_;
};

// Closes the browser through the process manager (its data saved as a snapshot) from a blocking
// job of the runtime, which may wait on the runtime's coroutines.
class GridStopper final : public services::ProfileStopper {
 public:
  GridStopper(std::shared_ptr<services::ProfileRuntime> runtime, std::shared_ptr<grid::ProcessManager> processes)
      : runtime_(std::move(runtime)), processes_(std::move(processes)) {}

  core::Result<void, errors::ProfileStopError> stop_profile(std::string_view id) override {
    if (!processes_ || !processes_->is_running(id)) {
      (void)runtime_->end_running(id);
      return core::Ok;
    }
    core::async::Runtime* async_runtime = core::async::Runtime::current();
    if (!async_runtime) return core::Err(errors::ProfileStopError::unavailable("no runtime to stop it on"));
    auto closed = async_runtime->block_on(processes_->close_profile(std::string(id), "profile deleted"));
    if (!closed) return core::Err(errors::ProfileStopError{closed.error()});
    if (!*closed) return core::Err(errors::ProfileStopError{closed->error()});
    (void)runtime_->end_running(id);
    return core::Ok;
  }

 private:
  std::shared_ptr<services::ProfileRuntime> runtime_;
  std::shared_ptr<grid::ProcessManager> processes_;
};

struct SessionTokens final : app::llm::TokenSource {
  std::shared_ptr<const auth::AuthService> auth;
  explicit SessionTokens(std::shared_ptr<const auth::AuthService> a) : auth(std::move(a)) {}
  std::optional<std::string> access_token() const override { return auth->current_token(); }
};

app::agent_runtime::RunProfileLookup run_profile_of(const AppServices& app) {
  return [run_profiles = app.run_profiles](std::string_view run_id) { return run_profiles->get(run_id); };
}

}  // namespace

std::shared_ptr<const services::ProfileActivity> make_profile_activity(const AppServices& app) {
  return std::make_shared<const RuntimeActivity>(app.profiles, app.process_manager);
}

std::shared_ptr<const services::ProfileService> make_profile_service(const AppServices& app) {
  services::ProfileServiceDeps deps{.db = app.db, .paths = app.paths, .space_reserve = app.space_reserve};
  deps.activity = app.activity;
  deps.stopper = std::make_shared<GridStopper>(app.profiles, app.process_manager);
  deps.begin_action = app.begin_action;
  deps.record_event = app.record_event;
  deps.browser_major = [launcher = app.launcher]() -> std::optional<std::uint32_t> {
    if (!launcher) return std::nullopt;
    auto exe = launcher->resolve_executable();
    if (!exe) return std::nullopt;
    auto version = browser::launch::installed_browser_version(*exe);
    if (!version) version = browser::launch::cached_reported_version(*exe);
    if (!version) return std::nullopt;
    return version->major;
  };
  return std::make_shared<const services::ProfileService>(std::move(deps));
}

std::shared_ptr<services::WorkflowRuns> make_workflow_runs(const AppServices& app) {
  services::WorkflowRunsDeps deps{
      .runs = app.runs,
      .database = app.db,
      .pages = app.pages,
      .stopping = app.stopping.child(),
      .failed_nodes = app.failed_nodes,
      .artifacts_root = app.paths.artifacts_dir(),
  };
  deps.begin_action = app.begin_action;
  deps.reservations = app.reservations;
  deps.require_running = [db = app.db, is_running = app.is_running](
                             std::string_view profile_id) -> services::WorkflowRunsResult<void> {
    auto live = services::require_profile_running(db, is_running, profile_id);
    if (!live) {
      return core::Err(
          services::WorkflowRunsError{services::WorkflowRunsError::Kind::Conflict, live.error().display(), {}});
    }
    return core::Ok;
  };
  return std::make_shared<services::WorkflowRuns>(std::move(deps));
}

void wire_agent_services(AppServices& app) {
  app.session_tokens = std::make_shared<const SessionTokens>(app.auth);
  const auto models = std::make_shared<const services::AgentModelsDeps>(services::AgentModelsDeps{
      app.db, app.llm_transport, app.auth->portal_base_url(), app.session_tokens, app.ai_usage});
  app.agent_models = models;
  const services::AgentPageDeps pages{app.pages, app.is_running};
  app.agent_page_source = std::make_shared<const services::AgentPagesDeps>(services::AgentPagesDeps{
      .pages = app.pages, .runtime = app.profiles, .stop_claims = app.stop_claims, .stopping = app.stopping.child()});
  app.agent_workflows = std::make_shared<const services::AgentWorkflowsDeps>(services::AgentWorkflowsDeps{
      [models](std::optional<std::string> provider_id) {
        return services::metered_client_for(*models, std::move(provider_id));
      },
      pages});

  services::RunDiagnosesDeps diagnoses;
  diagnoses.runs = app.runs;
  diagnoses.failed_nodes = app.failed_nodes;
  diagnoses.run_profile = run_profile_of(app);
  diagnoses.kept = app.kept_diagnoses;
  diagnoses.pages = pages;
  diagnoses.model = [models]() { return services::metered_client_for(*models, std::nullopt); };
  app.run_diagnoses = std::make_shared<const services::RunDiagnoses>(std::move(diagnoses));

  app.agent_app_data = std::make_shared<services::AgentData>(services::AgentDataDeps{.database = app.db,
                                                                                     .runs = app.runs,
                                                                                     .is_running = app.is_running,
                                                                                     .run_profile = run_profile_of(app),
                                                                                     .diagnoses = app.run_diagnoses});
}

}  // namespace brindlecrest::desktop
