#pragma once

// Before the updater installs a new version, the running work stops in a fixed order: runs,
// recordings (what they recorded is kept as saved macros), macro playback, the synchronizer,
// busy agent sessions, then every profile with its session saved. The inventory lists the open
// profiles so that the front end can reopen them after the restart.

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/macro_library.hpp"
#include "app/run_service_error.hpp"
#include "core/result.hpp"
#include "desktop/dto/app_error.hpp"
#include "desktop/dto/profile_records.hpp"
#include "desktop/dto/update_records.hpp"
#include "proto/macro.hpp"
#include "storage/error.hpp"

namespace brindlecrest::desktop::updater {

// Stored profile names by profile id.
using ProfileNames = std::map<std::string, std::string>;

// The browsers of the profiles: those starting, those live and those the process manager holds.
class ProfileRunner {
 public:
  struct Starting {
    std::string profile_id;
    std::optional<std::string> mode;  // the launch mode asked for, when one was recorded
  };
  struct Live {
    std::string profile_id;
    std::string mode;
  };

  virtual ~ProfileRunner() = default;
  virtual std::vector<Starting> starting_profiles() = 0;
  virtual std::vector<Live> live_sessions() = 0;
  virtual std::vector<std::string> managed_profiles() = 0;
  // Blocking: runs on the pool for blocking work.
  virtual core::Result<ProfileNames, storage::StorageError> profile_names() = 0;
  // Cancels every start under way and stops every starting, live and managed profile at once,
  // each saving its session; one outcome per profile, in ascending order of id.
  virtual boost::asio::awaitable<std::vector<dto::ProfileStopOutcome>> stop_all_profiles() = 0;
};

// The other work an update restart ends.
class LiveWork {
 public:
  virtual ~LiveWork() = default;
  virtual std::vector<std::string> active_run_ids() = 0;
  virtual boost::asio::awaitable<core::Result<void, app::RunServiceError>> cancel_run(std::string run_id) = 0;

  virtual std::vector<std::string> recording_profiles() = 0;
  // Stops the profile's recorder and answers what it recorded; none when it was gone already.
  virtual boost::asio::awaitable<std::optional<proto::MacroSequence>> finish_recording(std::string profile_id) = 0;
  // Stores a finished recording as a saved macro sequence.
  virtual core::Result<void, app::MacroLibraryError> keep_recording(const proto::MacroSequence& sequence) = 0;
  // Aborts the tasks that forward recorded actions to the front end.
  virtual void abort_recording_forwarders() = 0;

  // Asks every executing macro to stop (a paused one is woken to see it).
  virtual void stop_macro_playbacks() = 0;
  virtual boost::asio::awaitable<void> stop_synchronizer() = 0;
  // Cancels the current work of every busy agent session; answers how many.
  virtual std::size_t cancel_busy_agent_sessions() = 0;
};

// The open profiles in byte order of their ids, each once: a live session's mode wins over the
// mode of a start under way; a profile only the process manager holds reopens in chrome mode.
std::vector<dto::UpdateRestartProfile> build_inventory(const std::vector<ProfileRunner::Starting>& starting,
                                                       const std::vector<ProfileRunner::Live>& live,
                                                       const std::vector<std::string>& managed,
                                                       const ProfileNames& names);

// The inventory with the stored names, read on the blocking pool; a store failure keeps the
// store's code.
boost::asio::awaitable<core::Result<std::vector<dto::UpdateRestartProfile>, dto::AppErrorDto>>
get_update_restart_inventory(ProfileRunner& profiles);

// Stops the work in order and reports it. When a profile could not be stopped or saved, the
// restore file is deleted (nothing must reopen from it) and the report still comes back; a
// failure to delete it fails the call, with everything stopped staying stopped.
boost::asio::awaitable<core::Result<dto::UpdateRestartReport, dto::AppErrorDto>> prepare_update_restart(
    LiveWork& work, ProfileRunner& profiles, std::filesystem::path restore_path);

}  // namespace brindlecrest::desktop::updater
