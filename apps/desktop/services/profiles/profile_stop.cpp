#include "desktop/services/profiles/profile_runtime_service.hpp"

#include <set>
#include <utility>

#include "app/browser_registry.hpp"
#include "app/run_service.hpp"
#include "core/async/join_all.hpp"
#include "core/json/record.hpp"
#include "core/log/log.hpp"
#include "desktop/dto/event_payloads.hpp"
#include "desktop/ipc/events.hpp"
#include "desktop/services/profiles/light_worker.hpp"
#include "desktop/services/profiles/profile_runtime.hpp"
#include "desktop/services/profiles/synchronizer.hpp"
#include "grid/process_manager.hpp"

namespace brindlecrest::desktop::services {

namespace {

// The stop's outcome is its browser's close: the last step.
static_assert(kStopOrder.back() == StopStep::Browser);

boost::asio::awaitable<bool> leave_synchronizer(const std::shared_ptr<Synchronizer>& synchronizer,
                                                std::string profile_id) {
  if (!synchronizer) co_return false;
  auto leaving = synchronizer->leave(std::move(profile_id));
  co_return co_await std::move(leaving);
}

}  // namespace

boost::asio::awaitable<void> ProfileRuntimeService::release_exited(std::string profile_id) {
  co_await app::browser_registry::withdraw(deps_.db, profile_id);
  // Its recording ends with its session, kept in its recovery file.
  deps_.profiles->forget(profile_id);
  (void)co_await leave_synchronizer(deps_.synchronizer, profile_id);
  (void)deps_.profiles->end_parts(profile_id);
  if (deps_.runs) co_await deps_.runs->cancel_runs_for_profile(profile_id);
}

boost::asio::awaitable<core::Result<void, errors::ProfileRuntimeError>> ProfileRuntimeService::stop(ipc::EventSink* events,
                                                                                         std::string profile_id) {
  const app::RegistryClaim claim = app::browser_registry::claim(deps_.stop_claims, profile_id);

  bool active = false;
  std::optional<core::Result<grid::SnapshotRecord, grid::GridError>> closing;
  for (const StopStep step : kStopOrder) {
    switch (step) {
      case StopStep::Launch:
      case StopStep::Parts:
      case StopStep::LiveWork:
      case StopStep::Recording:
      case StopStep::Session:
        if (deps_.profiles->stop_step(profile_id, step)) active = true;
        break;
      case StopStep::WorkflowRuns:
        // Each cancellation's own outcome is the run service's business; none stops the others.
        if (deps_.runs) co_await deps_.runs->cancel_runs_for_profile(profile_id);
        break;
      case StopStep::Synchronizer:
        if (co_await leave_synchronizer(deps_.synchronizer, profile_id)) active = true;
        break;
      case StopStep::LightWorker:
        if (deps_.light_workers && co_await deps_.light_workers->close(profile_id)) active = true;
        break;
      case StopStep::Browser: {
        if (deps_.process_manager->pid_of(profile_id)) active = true;
        auto close = deps_.process_manager->close_profile(profile_id, std::string(kCloseReason));
        closing.emplace(co_await std::move(close));
        break;
      }
    }
  }
  auto closed = std::move(*closing);

  co_await app::browser_registry::withdraw(deps_.db, profile_id);

  if (events != nullptr) {
    events->emit(dto::kProfileStatusChanged,
                 core::json::write_text(dto::ProfileStatusChangedEvent{profile_id, dto::ProfileEventStatus::Idle,
                                                                       dto::ProfileStatusReason::Stopped}));
  }

  if (closed) co_return core::Ok;
  if (active && closed.error().is_not_running()) co_return core::Ok;
  // With nothing of the profile live, whatever the close answered, the profile was not running.
  const grid::GridError error = active ? std::move(closed).error() : grid::GridError::not_running(profile_id);
  if (active) {
    core::log::error(kRuntimeTarget, "Failed to cleanly stop profile / create snapshot",
                     {{"profile_id", profile_id}, {"error", error.display()}});
  }
  co_return core::Err(errors::ProfileRuntimeError{errors::ProfileRuntimeError::StopFailed{profile_id, error}});
}

boost::asio::awaitable<dto::ProfileStopOutcome> ProfileRuntimeService::stop_one(ipc::EventSink* events,
                                                                                std::string profile_id) {
  auto stopping = stop(events, profile_id);
  auto result = co_await std::move(stopping);
  dto::ProfileStopOutcome outcome{std::move(profile_id), std::nullopt};
  if (!result) outcome.error = result.error().display();
  co_return outcome;
}

boost::asio::awaitable<std::vector<dto::ProfileStopOutcome>> ProfileRuntimeService::stop_all(ipc::EventSink* events) {
  std::set<std::string> targets;
  for (auto& id : deps_.profiles->cancel_all_starts()) targets.insert(std::move(id));
  for (auto& id : deps_.profiles->live_ids()) targets.insert(std::move(id));

  std::vector<boost::asio::awaitable<dto::ProfileStopOutcome>> stops;
  stops.reserve(targets.size());
  for (const auto& id : targets) stops.push_back(stop_one(events, id));
  auto outcomes = co_await core::async::join_all(std::move(stops));

  for (const auto& id : co_await deps_.process_manager->reap_exited_browsers()) {
    co_await app::browser_registry::withdraw(deps_.db, id);
    (void)deps_.profiles->end_running(id);
    (void)deps_.profiles->end_connection(id);
  }
  co_await deps_.process_manager->cleanup_zombies();
  co_return outcomes;
}

boost::asio::awaitable<std::uint32_t> ProfileRuntimeService::stop_all_for_shutdown(ipc::EventSink* events) {
  const auto starting = deps_.profiles->starting_ids();
  const std::set<std::string> starting_set(starting.begin(), starting.end());
  std::set<std::string> running;
  for (auto& id : deps_.profiles->running_ids()) running.insert(std::move(id));
  for (auto& id : deps_.process_manager->instance_ids()) {
    if (!starting_set.contains(id)) running.insert(std::move(id));
  }

  std::uint32_t count = 0;
  auto stopping = stop_all(events);
  for (const auto& outcome : co_await std::move(stopping)) {
    if (outcome.error) {
      core::log::warn(kRuntimeTarget, "Failed to stop profile during stop_all_profiles",
                      {{"profile_id", outcome.profile_id}, {"error", *outcome.error}});
    } else if (running.contains(outcome.profile_id)) {
      ++count;
    }
  }
  co_return count;
}

}  // namespace brindlecrest::desktop::services
