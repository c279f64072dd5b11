#include "desktop/commands/state_services.hpp"

#include <algorithm>

#include "desktop/commands/error.hpp"
#include "desktop/safety/state_probes.hpp"
#include "desktop/state/app_state.hpp"
#include "platform/app_paths.hpp"

namespace brindlecrest::desktop::commands {

namespace {

std::optional<dto::NetworkWait> wait_of(const AppState& state, std::string_view id) {
  if (!state.process_manager) return std::nullopt;
  const auto wait = state.process_manager->network_wait_of(id);
  if (!wait) return std::nullopt;
  return *wait == grid::NetworkWait::ControlLost ? dto::NetworkWait::ControlLost : dto::NetworkWait::ProxyUnreachable;
}

class StateActivity final : public services::ProfileActivity {
 public:
  explicit StateActivity(std::shared_ptr<AppState> state) : state_(std::move(state)) {}

  std::vector<std::pair<std::string, dto::ProfileRuntime>> active_profiles() const override {
    std::vector<std::string> ids = state_->profile_runtime.starting_ids();
    for (auto& id : state_->profile_runtime.running_ids()) ids.push_back(std::move(id));
    if (state_->process_manager)
      for (auto& id : state_->process_manager->running_profile_ids()) ids.push_back(std::move(id));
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
    r.network_wait = wait_of(*state_, id);
    if (auto session = state_->profile_runtime.running(id)) {
      r.running_mode = session->mode;
      r.pid = session->pid;
    } else if (state_->process_manager && state_->process_manager->is_running(id)) {
      r.running_mode = state_->profile_runtime.mode_of(id).value_or(dto::SessionMode::Chrome);
      r.pid = state_->process_manager->pid_of(id);
    } else {
      r.starting = state_->profile_runtime.is_starting(id);
    }
    return r;
  }

  std::optional<std::uint32_t> browser_pid(std::string_view id) const override {
    if (state_->process_manager)
      if (auto pid = state_->process_manager->pid_of(id)) return pid;
    if (auto session = state_->profile_runtime.running(id)) return session->pid;
    return std::nullopt;
  }

 private:
  std::shared_ptr<AppState> state_;
};

// Closes the browser through the process manager (its data saved as a snapshot) from a blocking
// job, which may wait on the runtime's coroutines.
class GridStopper final : public services::ProfileStopper {
 public:
  GridStopper(std::shared_ptr<AppState> state, core::async::Runtime* runtime)
      : state_(std::move(state)), runtime_(runtime) {}

  core::Result<void, dto::AppErrorDto> stop_profile(std::string_view id) override {
    if (!state_->process_manager || !state_->process_manager->is_running(id)) {
      (void)state_->profile_runtime.end_running(id);
      return core::Ok;
    }
    if (!runtime_) return core::Err(dto::AppErrorDto::internal("no runtime to stop it on"));
    auto closed = runtime_->block_on(state_->process_manager->close_profile(std::string(id), "profile deleted"));
    if (!closed) return core::Err(from_join_error(closed.error()));
    if (!*closed) return core::Err(from_grid_error(closed->error()));
    (void)state_->profile_runtime.end_running(id);
    return core::Ok;
  }

 private:
  std::shared_ptr<AppState> state_;
  core::async::Runtime* runtime_;
};

}  // namespace

std::shared_ptr<services::ProfileActivity> activity_of(const std::shared_ptr<AppState>& state) {
  return std::make_shared<StateActivity>(state);
}

services::BeginAction gate_of(const std::shared_ptr<AppState>& state) {
  return [state](dto::GatedAction action,
                 const dto::ActionTarget& target) -> core::Result<std::shared_ptr<void>, dto::AppErrorDto> {
    auto guard = state->safety_gate->begin_action(StateGateProbes(*state), action, target);
    if (!guard) return core::Err(dto::AppErrorDto::conflict(std::move(guard).error()));
    return std::shared_ptr<void>(std::make_shared<ActionGuard>(std::move(guard).value()));
  };
}

std::shared_ptr<const services::ProfilePages> pages_of(const std::shared_ptr<AppState>& state) {
  return std::make_shared<const services::ProfilePages>(services::process_manager_pages(
      state->process_manager, std::shared_ptr<services::ProfileRuntime>(state, &state->profile_runtime),
      std::shared_ptr<const std::atomic<bool>>(state, &state->shutting_down)));
}

services::AgentPagesDeps agent_page_source_of(const std::shared_ptr<AppState>& state) {
  return services::AgentPagesDeps{
      .pages = pages_of(state),
      .runtime = std::shared_ptr<services::ProfileRuntime>(state, &state->profile_runtime),
      .stop_claims = state->registry_claims,
      .shutting_down = std::shared_ptr<const std::atomic<bool>>(state, &state->shutting_down)};
}

dto::AppErrorDto page_error_dto(const services::ProfilePageError& error) {
  using Kind = services::ProfilePageError::Kind;
  switch (error.kind) {
    case Kind::Conflict:
      return dto::AppErrorDto::conflict(error.text);
    case Kind::NotFound:
      return dto::AppErrorDto::not_found(error.text);
    case Kind::Internal:
      break;
  }
  return dto::AppErrorDto::internal(error.text);
}

services::ProfileService profile_service_of(const ipc::CommandContext& ctx) {
  const auto& state = ctx.state;
  services::ProfileServiceDeps deps{.db = state->database, .paths = platform::AppPaths(state->data_dir)};
  deps.activity = activity_of(state);
  deps.stopper = std::make_shared<GridStopper>(state, ctx.runtime ? ctx.runtime : core::async::Runtime::current());
  deps.begin_action = gate_of(state);
  deps.record_event = [telemetry = state->telemetry](const dto::TelemetryEvent& event) {
    if (telemetry) telemetry->record(event);
  };
  auto launcher = state->launcher;
  deps.browser_major = [launcher]() -> std::optional<std::uint32_t> {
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
