#include "desktop/updater/update_restart_work.hpp"

#include "desktop/services/profiles/profile_runtime_service.hpp"
#include "desktop/services/profiles/synchronizer.hpp"
#include "desktop/shell/application.hpp"
#include "desktop/state/app_state.hpp"
#include "storage/profile_repo.hpp"

namespace brindlecrest::desktop::updater {

std::vector<ProfileRunner::Starting> StateProfileRunner::starting_profiles() {
  std::vector<Starting> out;
  for (auto& id : state_->profile_runtime.starting_ids()) {
    std::optional<std::string> mode;
    if (auto m = state_->profile_runtime.mode_of(id)) mode = std::string(dto::mode_name(*m));
    out.push_back({std::move(id), std::move(mode)});
  }
  return out;
}

std::vector<ProfileRunner::Live> StateProfileRunner::live_sessions() {
  std::vector<Live> out;
  for (auto& id : state_->profile_runtime.running_ids()) {
    // A session stopped since the listing is simply not reopened.
    if (auto session = state_->profile_runtime.running(id)) out.push_back({std::move(id), std::string(dto::mode_name(session->mode))});
  }
  return out;
}

std::vector<std::string> StateProfileRunner::managed_profiles() { return state_->process_manager->instance_ids(); }

core::Result<ProfileNames, storage::StorageError> StateProfileRunner::profile_names() {
  auto profiles = storage::ProfileRepository(state_->database).list_profiles();
  if (!profiles) return core::Err(std::move(profiles).error());
  ProfileNames names;
  for (auto& p : *profiles) names.emplace(std::move(p.id), std::move(p.name));
  return names;
}

boost::asio::awaitable<std::vector<dto::ProfileStopOutcome>> StateProfileRunner::stop_all_profiles() {
  const auto runtime = state_->services().runtime_service;
  auto stopping = runtime->stop_all(app_);
  co_return co_await std::move(stopping);
}

std::vector<std::string> StateLiveWork::active_run_ids() {
  std::vector<std::string> out;
  if (!state_->run_service) return out;
  for (auto& run : state_->run_service->list_active_runs()) out.push_back(std::move(run.run_id));
  return out;
}

boost::asio::awaitable<core::Result<void, app::RunServiceError>> StateLiveWork::cancel_run(std::string run_id) {
  auto cancelled = co_await state_->run_service->cancel_run(std::move(run_id));
  if (!cancelled) co_return core::Err(std::move(cancelled).error());
  co_return core::Ok;
}

boost::asio::awaitable<std::optional<proto::MacroSequence>> StateLiveWork::finish_recording(std::string) {
  co_return std::nullopt;
}

std::size_t StateLiveWork::cancel_busy_agent_sessions() {
  return state_->agent_runtime ? state_->agent_runtime->cancel_all_sessions() : 0;
}

void StateLiveWork::stop_macro_playbacks() {
  state_->cancel_all_macro_executions();
}

boost::asio::awaitable<void> StateLiveWork::stop_synchronizer() {
  if (auto synchronizer = state_->services().synchronizer) (void)co_await synchronizer->stop();
}

}  // namespace brindlecrest::desktop::updater
