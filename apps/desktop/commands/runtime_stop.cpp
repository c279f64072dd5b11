#include "desktop/commands/runtime_stop.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "app/browser_registry.hpp"
#include "core/async/join_all.hpp"
#include "core/json/record.hpp"
#include "core/log/log.hpp"
#include "desktop/commands/error.hpp"
#include "desktop/commands/helpers.hpp"
#include "desktop/commands/sync_session.hpp"
#include "desktop/dto/event_payloads.hpp"
#include "desktop/services/macro_recording.hpp"
#include "desktop/shell/application.hpp"
#include "desktop/state/app_state.hpp"

namespace brindlecrest::desktop::runtime_cmd {


boost::asio::awaitable<void> release_exited_profile(std::shared_ptr<AppState> state, std::string profile_id) {
  co_await app::browser_registry::withdraw(state->services().db, profile_id);
  state->services().profiles->forget(profile_id);
  if (state->services().macro_recordings) state->services().macro_recordings->abort(profile_id);
  (void)co_await synchronizer_cmd::leave(state, profile_id);
  state->services().macro_runs->stop_profile(profile_id);
  if (state->services().runs) co_await state->services().runs->cancel_runs_for_profile(profile_id);
}

boost::asio::awaitable<core::Result<void, dto::AppErrorDto>> stop_profile_internal(std::shared_ptr<AppState> state,
                                                                                   Application* app,
                                                                                   std::string profile_id) {
  if (auto valid = commands::validate_id_argument("profile_id", profile_id); !valid) {
    co_return core::Err(std::move(valid).error());
  }
  const app::RegistryClaim claim = app::browser_registry::claim(state->services().stop_claims, profile_id);

  bool active = false;
  if (state->services().profiles->cancel_start(profile_id)) active = true;
  // Each cancellation's own outcome is the run service's business; none stops the others.
  if (state->services().runs) co_await state->services().runs->cancel_runs_for_profile(profile_id);
  if (state->services().macro_runs->stop_profile(profile_id)) active = true;
  if (co_await synchronizer_cmd::leave(state, profile_id)) active = true;

  if (state->services().profiles->end_live_work(profile_id)) active = true;
  // What was recorded so far stays in its recovery file.
  if (state->services().macro_recordings) state->services().macro_recordings->abort(profile_id);
  if (state->services().profiles->end_running(profile_id)) active = true;
  // A light worker has no browser: its close saves its cookies and gives its place back.
  if (state->services().light_workers && co_await state->services().light_workers->close(profile_id)) active = true;
  if (state->services().process_manager->pid_of(profile_id)) active = true;

  auto closed = co_await state->services().process_manager->close_profile(profile_id, std::string(kCloseReason));

  co_await app::browser_registry::withdraw(state->services().db, profile_id);

  if (app != nullptr) {
    app->emit(dto::kProfileStatusChanged,
              core::json::write_text(dto::ProfileStatusChangedEvent{profile_id, dto::ProfileEventStatus::Idle, dto::ProfileStatusReason::Stopped}));
  }

  if (closed) co_return core::Ok;
  if (active && closed.error().is_not_running()) co_return core::Ok;
  // With nothing of the profile live, whatever the close answered, the profile was not running.
  const grid::GridError error = active ? std::move(closed).error() : grid::GridError::not_running(profile_id);
  if (active) {
    core::log::error(kRuntimeTarget, "Failed to cleanly stop profile / create snapshot",
                     {{"profile_id", profile_id}, {"error", error.display()}});
  }
  const dto::AppErrorDto converted = commands::from_grid_error(error);
  co_return core::Err(converted.with_message("Failed to stop profile " + profile_id + ": " + converted.message()));
}

namespace {

boost::asio::awaitable<dto::ProfileStopOutcome> stop_one(std::shared_ptr<AppState> state, Application* app,
                                                         std::string profile_id) {
  auto result = co_await stop_profile_internal(state, app, profile_id);
  dto::ProfileStopOutcome outcome{std::move(profile_id), std::nullopt};
  if (!result) outcome.error = result.error().message();
  co_return outcome;
}

}  // namespace

boost::asio::awaitable<std::vector<dto::ProfileStopOutcome>> reap_exited_profiles(std::shared_ptr<AppState> state,
                                                                                  Application* app) {
  std::set<std::string> targets;
  for (auto& id : state->services().profiles->cancel_all_starts()) targets.insert(std::move(id));
  for (auto& id : state->services().profiles->running_ids()) targets.insert(std::move(id));
  for (auto& id : state->services().process_manager->instance_ids()) targets.insert(std::move(id));

  std::vector<boost::asio::awaitable<dto::ProfileStopOutcome>> stops;
  stops.reserve(targets.size());
  for (const auto& id : targets) stops.push_back(stop_one(state, app, id));
  auto outcomes = co_await core::async::join_all(std::move(stops));

  for (const auto& id : co_await state->services().process_manager->reap_exited_browsers()) {
    co_await app::browser_registry::withdraw(state->services().db, id);
    (void)state->services().profiles->end_running(id);
    (void)state->services().profiles->end_connection(id);
  }
  co_await state->services().process_manager->cleanup_zombies();
  co_return outcomes;
}

boost::asio::awaitable<std::uint32_t> stop_all_profiles_for_shutdown(std::shared_ptr<AppState> state,
                                                                     Application* app) {
  const auto starting = state->services().profiles->starting_ids();
  const std::set<std::string> starting_set(starting.begin(), starting.end());
  std::set<std::string> running;
  for (auto& id : state->services().profiles->running_ids()) running.insert(std::move(id));
  for (auto& id : state->services().process_manager->instance_ids()) {
    if (!starting_set.contains(id)) running.insert(std::move(id));
  }

  std::uint32_t count = 0;
  for (const auto& outcome : co_await reap_exited_profiles(state, app)) {
    if (outcome.error) {
      core::log::warn(kRuntimeTarget, "Failed to stop profile during stop_all_profiles",
                      {{"profile_id", outcome.profile_id}, {"error", *outcome.error}});
    } else if (running.contains(outcome.profile_id)) {
      ++count;
    }
  }
  co_return count;
}

}  // namespace brindlecrest::desktop::runtime_cmd
