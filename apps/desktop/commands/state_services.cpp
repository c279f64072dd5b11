#include "desktop/commands/state_services.hpp"

#include <algorithm>

#include "desktop/commands/error.hpp"
#include "desktop/shell/application.hpp"
#include "desktop/state/app_state.hpp"
#include "platform/app_paths.hpp"

namespace brindlecrest::desktop::commands {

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
// job, which may wait on the runtime's coroutines.
class GridStopper final : public services::ProfileStopper {
 public:
  GridStopper(std::shared_ptr<services::ProfileRuntime> runtime, std::shared_ptr<grid::ProcessManager> processes,
              core::async::Runtime* async_runtime)
      : runtime_(std::move(runtime)), processes_(std::move(processes)), async_runtime_(async_runtime) {}

  core::Result<void, dto::AppErrorDto> stop_profile(std::string_view id) override {
    if (!processes_ || !processes_->is_running(id)) {
      (void)runtime_->end_running(id);
      return core::Ok;
    }
    if (!async_runtime_) return core::Err(dto::AppErrorDto::internal("no runtime to stop it on"));
    auto closed = async_runtime_->block_on(processes_->close_profile(std::string(id), "profile deleted"));
    if (!closed) return core::Err(from_join_error(closed.error()));
    if (!*closed) return core::Err(from_grid_error(closed->error()));
    (void)runtime_->end_running(id);
    return core::Ok;
  }

 private:
  std::shared_ptr<services::ProfileRuntime> runtime_;
  std::shared_ptr<grid::ProcessManager> processes_;
  core::async::Runtime* async_runtime_;
};

}  // namespace

const AppServices& services_of(const ipc::CommandContext& ctx) { return ctx.state->services(); }

std::shared_ptr<services::ProfileActivity> activity_of(const std::shared_ptr<AppState>& state) {
  const AppServices& app = state->services();
  return std::make_shared<RuntimeActivity>(app.profiles, app.process_manager);
}

dto::GateDecision evaluate_action(const std::shared_ptr<AppState>& state, dto::GatedAction action,
                                  const std::optional<dto::ActionTarget>& target) {
  return state->services().gate->evaluate(action, target);
}

core::Result<services::ActionGuard, dto::GateRefusal> begin_gated_action(const std::shared_ptr<AppState>& state,
                                                                    dto::GatedAction action,
                                                                    const dto::ActionTarget& target) {
  return state->services().gate->begin_action(action, target);
}

services::BeginAction gate_of(const std::shared_ptr<AppState>& state) { return state->services().begin_action; }

services::EmitEvent events_of(const ipc::CommandContext& ctx) {
  ipc::EventSink* sink = ctx.app;
  if (!sink) return {};
  return [sink](std::string_view event, std::string payload) { sink->emit(event, std::move(payload)); };
}

std::shared_ptr<const services::ProfilePages> pages_of(const std::shared_ptr<AppState>& state) {
  return state->services().pages;
}

services::AgentPagesDeps agent_page_source_of(const std::shared_ptr<AppState>& state) {
  const AppServices& app = state->services();
  return services::AgentPagesDeps{
      .pages = app.pages, .runtime = app.profiles, .stop_claims = app.stop_claims, .shutting_down = app.shutting_down};
}

services::ProfileService profile_service_of(const ipc::CommandContext& ctx) {
  const AppServices& app = services_of(ctx);
  services::ProfileServiceDeps deps{.db = app.db, .paths = app.paths};
  deps.activity = activity_of(ctx.state);
  deps.stopper = std::make_shared<GridStopper>(app.profiles, app.process_manager,
                                               ctx.runtime ? ctx.runtime : core::async::Runtime::current());
  deps.begin_action = gate_of(ctx.state);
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
  return services::ProfileService(std::move(deps));
}

}  // namespace brindlecrest::desktop::commands
