#pragma once

// Stopping profiles: the one routine that releases everything the desktop holds for a profile
// and closes its browser with a snapshot, and the pass that stops every profile at once (the
// stop-all command, the tray, an update restart and shutdown).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "desktop/dto/app_error.hpp"
#include "desktop/dto/profile_records.hpp"

namespace brindlecrest::desktop {
class AppState;
class Application;
}  // namespace brindlecrest::desktop

namespace brindlecrest::desktop::runtime_cmd {

inline constexpr std::string_view kRuntimeTarget = "brindlecrest_desktop::commands::runtime_cmd";
inline constexpr std::string_view kCloseReason = "User closed session";

// Releases the profile's launch, workflow and macro runs, synchronizer place, connections and session, then
// closes its browser (saving a snapshot), withdraws it from the registry and, with `app`, emits
// "profile:status-changed" IDLE/stopped. Every step runs once the id is accepted; only the close
// decides the outcome.
boost::asio::awaitable<core::Result<void, dto::AppErrorDto>> stop_profile_internal(std::shared_ptr<AppState> state,
                                                                                   Application* app,
                                                                                   std::string profile_id);

// Releases everything the desktop held for a profile whose browser ended by itself (the process
// manager has already reaped it): its registry entry, launch, session, connection, tasks,
// synchronizer place, macro runs and workflow runs. Emits nothing. Never fails.
boost::asio::awaitable<void> release_exited_profile(std::shared_ptr<AppState> state, std::string profile_id);

// Cancels every launch in progress, stops every starting, running or managed profile at once,
// cleans up browsers that ended by themselves and sweeps orphans. One outcome per stopped
// profile, by id in ascending byte order. Never fails.
boost::asio::awaitable<std::vector<dto::ProfileStopOutcome>> reap_exited_profiles(std::shared_ptr<AppState> state,
                                                                                  Application* app);

// The pass above, answering how many profiles that were running (not merely starting) stopped;
// each failed stop is logged. Never fails.
boost::asio::awaitable<std::uint32_t> stop_all_profiles_for_shutdown(std::shared_ptr<AppState> state, Application* app);

}  // namespace brindlecrest::desktop::runtime_cmd
