/*
 * Connects the update restart's two interfaces to the running application's services.
 * AppProfileRunner reads the profile runtime, the process manager and the database, and hands the
 * stop to the runtime service; AppLiveWork forwards to the run, agent, macro and synchronizer
 * services. Both share ownership of the same kind of service table and keep no state of their own
 * between calls. An absent run service, agent runtime or synchronizer counts as having no work to
 * stop.
 */
#include "desktop/updater/update_restart_work.hpp"

#include "app/run_service.hpp"
#include "browser/macro/execution_registry.hpp"
#include "desktop/services/agent/agent_runtime.hpp"
#include "desktop/services/app_services.hpp"
#include "desktop/services/profiles/profile_runtime.hpp"
#include "desktop/services/profiles/profile_runtime_service.hpp"
#include "grid/process_manager.hpp"
#include "desktop/services/profiles/synchronizer.hpp"
#include "desktop/shell/application.hpp"
#include "storage/profile_repo.hpp"

namespace brindlecrest::desktop::updater {

std::vector<ProfileRunner::Starting> AppProfileRunner::starting_profiles() {
  std::vector<Starting> out;
  for (auto& id : services_->profiles->starting_ids()) {
    std::optional<std::string> mode;
    // The mode is looked up before the id is moved into the result below; the other way round the
    // lookup would see a moved-from string. Without a recorded mode it stays empty, and
    // build_inventory takes chrome.
    if (auto m = services_->profiles->mode_of(id)) mode = std::string(dto::mode_name(*m));
    out.push_back({std::move(id), std::move(mode)});
  }
  return out;
}

std::vector<ProfileRunner::Live> AppProfileRunner::live_sessions() {
  std::vector<Live> out;
  for (auto& id : services_->profiles->running_ids()) {
    // A session stopped since the listing is simply not reopened.
    if (auto session = services_->profiles->running(id)) out.push_back({std::move(id), std::string(dto::mode_name(session->mode))});
  }
  return out;
}

std::vector<std::string> AppProfileRunner::managed_profiles() { return services_->process_manager->instance_ids(); }

core::Result<ProfileNames, storage::StorageError> AppProfileRunner::profile_names() {
  auto profiles = storage::ProfileRepository(services_->db).list_profiles();
  if (!profiles) return core::Err(std::move(profiles).error());
  ProfileNames names;
  // emplace keeps the first name should an id come twice.
  for (auto& p : *profiles) names.emplace(std::move(p.id), std::move(p.name));
  return names;
}

boost::asio::awaitable<std::vector<dto::ProfileStopOutcome>> AppProfileRunner::stop_all_profiles() {
  // Kept in a local of the coroutine, so it stays in the frame while the stop is awaited.
  const auto runtime = services_->runtime_service;
  auto stopping = runtime->stop_all(app_);
  co_return co_await std::move(stopping);
}

std::vector<std::string> AppLiveWork::active_run_ids() {
  std::vector<std::string> out;
  if (!services_->runs) return out;
  for (auto& run : services_->runs->list_active_runs()) out.push_back(std::move(run.run_id));
  return out;
}

boost::asio::awaitable<core::Result<void, app::RunServiceError>> AppLiveWork::cancel_run(std::string run_id) {
  // Needs a run service: the ids come from active_run_ids, which gives none when there is no
  // service. What a successful cancellation returns is dropped, as callers need only success or
  // the error.
  auto cancelled = co_await services_->runs->cancel_run(std::move(run_id));
  if (!cancelled) co_return core::Err(std::move(cancelled).error());
  co_return core::Ok;
}

boost::asio::awaitable<std::optional<proto::MacroSequence>> AppLiveWork::finish_recording(std::string) {
  // recording_profiles is empty here, so the restart does not get this far; a direct caller is
  // told there was nothing recorded.
  co_return std::nullopt;
}

std::size_t AppLiveWork::cancel_busy_agent_sessions() {
  return services_->agent_runtime ? services_->agent_runtime->cancel_all_sessions() : 0;
}

void AppLiveWork::stop_macro_playbacks() {
  services_->macro_runs->stop_all();
}

boost::asio::awaitable<void> AppLiveWork::stop_synchronizer() {
  // The local keeps its copy of the pointer until the awaited stop has ended.
  if (auto synchronizer = services_->synchronizer) (void)co_await synchronizer->stop();
}

}  // namespace brindlecrest::desktop::updater
