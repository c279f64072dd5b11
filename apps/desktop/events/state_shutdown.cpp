#include <mutex>
#include <shared_mutex>
#include <system_error>

#include "app/browser_registry.hpp"
#include "core/async/runtime.hpp"
#include "desktop/events/shutdown.hpp"
#include "desktop/services/profiles/synchronizer.hpp"
#include "desktop/state/app_state.hpp"
#include "platform/app_paths.hpp"

namespace brindlecrest::desktop::events {

namespace asio = boost::asio;

namespace {

// The note stored with the snapshot of a profile that the application's end stopped.
constexpr std::string_view kShutdownStopReason = "Application shutdown";
constexpr std::chrono::seconds kProcessManagerStopLimit{10};

class StateShutdownWork final : public ShutdownWork {
 public:
  explicit StateShutdownWork(std::shared_ptr<AppState> state) : state_(std::move(state)) {}

  void clear_pending_login() override { state_->clear_pending_login(); }

  void abort_background_work() override {
    state_->abort_background_work();
    state_->cancel_all_macro_executions();
  }

  // Each run in turn, its outcome dropped; then the service stops, recording what is left as
  // cancelled.
  asio::awaitable<void> cancel_active_runs() override {
    if (!state_->services().runs) co_return;
    const std::vector<app::ActiveRunInfo> active = state_->services().runs->list_active_runs();
    for (const auto& run : active) (void)co_await state_->services().runs->cancel_run(run.run_id);
    core::async::Service& runs = *state_->services().runs;
    (void)co_await runs.stop_for(std::chrono::seconds(5));
  }
  asio::awaitable<void> stop_synchronizer() override {
    if (auto synchronizer = state_->services().synchronizer) (void)co_await synchronizer->stop();
  }
  asio::awaitable<void> end_agent_turns(std::chrono::steady_clock::time_point deadline) override {
    if (!state_->services().agent_runtime) co_return;
    auto runtime = state_->services().agent_runtime;
    (void)co_await runtime->end_all_sessions(deadline);
  }

  // One profile after the other, each saved as a snapshot by its close.
  asio::awaitable<core::Result<void, ProfileStopError>> stop_all_profiles() override {
    ProfileStopError failed;
    if (state_->services().light_workers) {
      for (const auto& id : co_await state_->services().light_workers->close_all()) (void)state_->services().profiles->end_running(id);
    }
    if (!state_->services().process_manager) co_return core::Ok;
    const std::vector<std::string> running = state_->services().process_manager->running_profile_ids();
    for (const auto& id : running) {
      auto closed = co_await state_->services().process_manager->close_profile(id, std::string(kShutdownStopReason));
      (void)state_->services().profiles->end_running(id);
      if (!closed) failed.failures.push_back({id, std::move(closed).error()});
    }
    // Then the manager's own stop: it refuses further launches and closes what a launch still
    // under way registered meanwhile.
    core::async::Service& manager = *state_->services().process_manager;
    (void)co_await manager.stop_for(kProcessManagerStopLimit);
    if (!failed.failures.empty()) co_return core::Err(std::move(failed));
    co_return core::Ok;
  }

  void clean_staging_locks() override {
    const auto root = platform::AppPaths(state_->services().paths.root()).staging_dir();
    std::error_code ec;
    (void)std::filesystem::status(root, ec);
    if (ec) return;
    events::clean_staging_locks(root);
  }

  bool launches_in_progress() override { return state_->services().profiles->starting_count() > 0; }

  void release_live_records() override { state_->release_live_records(); }

  std::vector<std::string> residual_profiles() override {
    return state_->services().process_manager ? state_->services().process_manager->instance_ids() : std::vector<std::string>{};
  }

  asio::awaitable<core::Result<void, grid::GridError>> close_residual(std::string profile_id) override {
    auto closed = co_await state_->services().process_manager->close_profile(profile_id, std::string(kResidualCloseReason));
    if (!closed) co_return core::Err(std::move(closed).error());
    co_return core::Ok;
  }

  asio::awaitable<void> cleanup_zombies() override {
    if (state_->services().process_manager) co_await state_->services().process_manager->cleanup_zombies();
  }

  asio::awaitable<void> clear_registry() override { co_await app::browser_registry::clear(state_->services().db); }

 private:
  std::shared_ptr<AppState> state_;
};

}  // namespace

std::shared_ptr<ShutdownWork> state_shutdown_work(std::shared_ptr<AppState> state) {
  return std::make_shared<StateShutdownWork>(std::move(state));
}

asio::awaitable<void> graceful_shutdown(std::shared_ptr<AppState> state, ShutdownLimits limits) {
  auto& down = state->shutdown();
  ShutdownFlags flags{down.stopping, down.complete, down.signal};
  co_await graceful_shutdown(flags, state_shutdown_work(state), limits);
}

core::async::Task<void> start_graceful_shutdown(core::async::Runtime& runtime, std::shared_ptr<AppState> state,
                                                ShutdownLimits limits) {
  return runtime.spawn_fn(
      [state = std::move(state), limits]() -> asio::awaitable<void> { co_await graceful_shutdown(state, limits); });
}

}  // namespace brindlecrest::desktop::events
