/*
 * Lists the open profiles for reopening after an update, and brings the running work to a stop
 * before one. Both entry points are coroutines that reach the application through ProfileRunner
 * and LiveWork, and they hand the reading of names and the deleting of the restore file to the
 * blocking pool. The inventory stops nothing, so it belongs before prepare_update_restart, which
 * ends the very sessions it lists. A profile that fails to stop also costs the restore file.
 */
#include "desktop/updater/update_restart.hpp"

#include <algorithm>
#include <limits>

#include "core/async/runtime.hpp"
#include "core/log/log.hpp"
#include "desktop/ipc/error_map.hpp"
#include "desktop/updater/update_restore.hpp"

namespace brindlecrest::desktop::updater {

namespace {

constexpr std::string_view kUpdateRestartLog = "brindlecrest::commands::update_cmd";

// The blocking jobs are started outside the coroutines (g++ 12, core/async/runtime.hpp).
core::async::Task<core::Result<ProfileNames, storage::StorageError>> load_names(
    ProfileRunner& profiles) {
  // The job holds a reference, so the runner must outlive it; get_update_restart_inventory awaits
  // the join before it returns.
  return core::async::spawn_blocking([&profiles] { return profiles.profile_names(); });
}

core::async::Task<core::Result<void, dto::AppErrorDto>> delete_on_blocking_pool(std::filesystem::path path) {
  // The job owns its path, so it does not depend on the caller's frame while it runs on another
  // thread.
  return core::async::spawn_blocking([path = std::move(path)] { return delete_restore_state(path); });
}

// Stops each recorder and keeps what it recorded; a recording that cannot be kept is logged and
// the restart goes on.
boost::asio::awaitable<void> stop_recordings_keeping_them(LiveWork& work) {
  for (auto& profile_id : work.recording_profiles()) {
    auto sequence = co_await work.finish_recording(profile_id);
    // A recorder already gone and a recording without actions are both skipped, so no empty macro
    // is saved.
    if (!sequence || sequence->actions.empty()) continue;
    if (auto kept = work.keep_recording(*sequence); !kept) {
      core::log::warn(kUpdateRestartLog, "Could not keep a recording across the update restart",
                      {{"profile_id", profile_id}, {"error", kept.error().display()}});
    } else {
      core::log::info(kUpdateRestartLog, "Kept a recording across the update restart",
                      {{"profile_id", profile_id}, {"sequence_id", sequence->id}});
    }
  }
  // Comes after the loop, so the forwarders are still there while the recorders finish.
  work.abort_recording_forwarders();
}

}  // namespace

std::vector<dto::UpdateRestartProfile> build_inventory(const std::vector<ProfileRunner::Starting>& starting,
                                                       const std::vector<ProfileRunner::Live>& live,
                                                       const std::vector<std::string>& managed,
                                                       const ProfileNames& names) {
  // std::string's ordering is byte order, a prefix first.
  std::map<std::string, std::string> modes;
  // The three passes run from weakest to strongest claim, except the last, which only fills gaps.
  // Starting {a: light}, live {a: chrome} and managed {a, b} give a chrome from the live session
  // and b chrome from try_emplace, which leaves a alone.
  for (const auto& s : starting) modes[s.profile_id] = s.mode.value_or("chrome");
  for (const auto& l : live) modes[l.profile_id] = l.mode;
  for (const auto& id : managed) modes.try_emplace(id, "chrome");

  std::vector<dto::UpdateRestartProfile> out;
  out.reserve(modes.size());
  for (const auto& [id, mode] : modes) {
    const auto name = names.find(id);
    // A profile without a stored name is shown under its id. A mode other than "light" counts as
    // chrome.
    out.push_back({id, name == names.end() ? id : name->second,
                   mode == "light" ? dto::UpdateRestartProfileMode::Light : dto::UpdateRestartProfileMode::Chrome});
  }
  return out;
}

boost::asio::awaitable<core::Result<std::vector<dto::UpdateRestartProfile>, dto::AppErrorDto>>
get_update_restart_inventory(ProfileRunner& profiles) {
  const auto starting = profiles.starting_profiles();
  const auto live = profiles.live_sessions();
  const auto managed = profiles.managed_profiles();
  auto task = load_names(profiles);
  auto names = co_await task.join();
  // Two layers can fail: the outer result says whether the job itself ran to its end, the inner
  // one whether the store could be read.
  if (!names) co_return core::Err(ipc::from_join_error(names.error()));
  if (!*names) co_return core::Err(ipc::from_storage_error(names->error()));
  co_return build_inventory(starting, live, managed, **names);
}

boost::asio::awaitable<core::Result<dto::UpdateRestartReport, dto::AppErrorDto>> prepare_update_restart(
    LiveWork& work, ProfileRunner& profiles, std::filesystem::path restore_path) {
  // The ids are a list taken before the first cancellation, so runs ending meanwhile do not
  // disturb the loop.
  for (auto& run_id : work.active_run_ids()) {
    auto cancelled = co_await work.cancel_run(std::move(run_id));
    (void)cancelled;  // a run that cannot be cancelled does not hold the restart back
  }
  co_await stop_recordings_keeping_them(work);
  work.stop_macro_playbacks();
  co_await work.stop_synchronizer();
  const std::size_t agents = work.cancel_busy_agent_sessions();

  dto::UpdateRestartReport report;
  // Clamped before the narrowing cast: a count above 4294967295 is reported as that maximum
  // instead of wrapping to a small number.
  report.cancelled_agent_sessions =
      static_cast<std::uint32_t>(std::min<std::size_t>(agents, std::numeric_limits<std::uint32_t>::max()));
  report.stopped_profiles = co_await profiles.stop_all_profiles();

  const bool any_failed = std::any_of(report.stopped_profiles.begin(), report.stopped_profiles.end(),
                                      [](const dto::ProfileStopOutcome& o) { return o.error.has_value(); });
  // One failed profile among many is enough. The deletion is awaited, so the report is not handed
  // back while the restore file may still be there.
  if (any_failed) {
    auto task = delete_on_blocking_pool(std::move(restore_path));
    auto deleted = co_await task.join();
    if (!deleted) co_return core::Err(ipc::from_join_error(deleted.error()));
    if (!*deleted) co_return core::Err(std::move(*deleted).error());
  }
  co_return report;
}

}  // namespace brindlecrest::desktop::updater
