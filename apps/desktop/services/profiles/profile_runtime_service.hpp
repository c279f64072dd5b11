#pragma once

// Starting and stopping profiles: the launch behind `start_profile` (read the profile, refuse an
// unusable identity or proxy, match its time zone to the proxy's exit, start its browser through
// the process manager, publish it and open its first address), the one stop that releases
// everything held for a profile, the passes that stop every profile at once, and opening one
// address in many running profiles. Arguments come checked: ids are plain names, modes known.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "browser/cdp/cdp_client.hpp"
#include "core/async/cancellation.hpp"
#include "core/result.hpp"
#include "desktop/dto/profile_records.hpp"
#include "desktop/errors/profile_runtime_error.hpp"
#include "engine/request.hpp"
#include "platform/app_paths.hpp"
#include "storage/database.hpp"
#include "storage/profile_record.hpp"

namespace brindlecrest::app {
class RunService;
struct RegistryClaims;
}  // namespace brindlecrest::app
namespace brindlecrest::app::http {
class HttpClient;
}
namespace brindlecrest::grid {
class ProcessManager;
}
namespace brindlecrest::desktop::ipc {
class EventSink;
}

namespace brindlecrest::desktop::services {

class LightWorkers;
class ProfilePages;
class ProfileRuntime;
class Synchronizer;

inline constexpr std::string_view kRuntimeTarget = "brindlecrest_desktop::commands::runtime_cmd";
inline constexpr std::string_view kCloseReason = "User closed session";
using errors::kLaunchCancelledText;

struct ProfileRuntimeDeps {
  storage::Database db;
  platform::AppPaths paths{""};
  std::shared_ptr<ProfileRuntime> profiles;
  std::shared_ptr<grid::ProcessManager> process_manager;
  std::shared_ptr<const ProfilePages> pages;
  std::shared_ptr<LightWorkers> light_workers;  // may be null: no light mode
  std::shared_ptr<app::http::HttpClient> http_client;
  std::shared_ptr<app::RunService> runs;  // may be null
  std::shared_ptr<app::RegistryClaims> stop_claims;
  core::async::CancellationToken stopping;
  // A stopped or exited profile leaves the input synchronizer; may be null.
  std::shared_ptr<Synchronizer> synchronizer;
};

struct LaunchRequest {
  std::string profile_id;
  dto::SessionMode mode = dto::SessionMode::Chrome;
  // Replaces the stored start address when not blank.
  std::optional<std::string> custom_url;
};

// The stored records of a batch's light profiles, read in one query; null when that read failed.
using LightRecords = std::shared_ptr<const std::map<std::string, storage::ProfileRecord, std::less<>>>;

// Logs what a light worker's request came back with: status, final address and any challenge.
void log_light_response(const std::string& profile_id, const engine::FetchResponse& page);

class ProfileRuntimeService {
 public:
  explicit ProfileRuntimeService(ProfileRuntimeDeps deps);

  // Starts the profile and answers its session; "profile:status-changed" RUNNING goes out
  // through `events` when given. Fails with kLaunchCancelledText, leaving no browser and no
  // session, when the application is shutting down or a stop cancelled this launch.
  boost::asio::awaitable<core::Result<dto::ActiveSessionInfo, errors::ProfileRuntimeError>> start(ipc::EventSink* events,
                                                                                     LaunchRequest request);

  // Releases the profile's launch, workflow and macro runs, synchronizer place, connections and
  // session, then closes its browser (saving a snapshot), withdraws it from the registry and,
  // with `events`, emits "profile:status-changed" IDLE/stopped. Every step runs; only the close
  // decides the outcome.
  boost::asio::awaitable<core::Result<void, errors::ProfileRuntimeError>> stop(ipc::EventSink* events, std::string profile_id);

  // Releases everything held for a profile whose browser ended by itself (the process manager
  // has already reaped it): its registry entry, launch, session, connection, tasks, synchronizer
  // place, macro runs and workflow runs. Emits nothing. Never fails.
  boost::asio::awaitable<void> release_exited(std::string profile_id);

  // Cancels every launch in progress, stops every starting, running or managed profile at once,
  // cleans up browsers that ended by themselves and sweeps orphans. One outcome per stopped
  // profile, by id in ascending byte order. Never fails.
  boost::asio::awaitable<std::vector<dto::ProfileStopOutcome>> stop_all(ipc::EventSink* events);

  // The pass above, answering how many profiles that were running (not merely starting)
  // stopped; each failed stop is logged. Never fails.
  boost::asio::awaitable<std::uint32_t> stop_all_for_shutdown(ipc::EventSink* events);

  // Navigates one running profile's page; none on success, else the failure text. A navigation
  // the browser reports as failed, or a document answered with an HTTP error, is a failure. A
  // light profile fetches the address through its light worker, under its stored record; a
  // response that is an HTTP error or a bot challenge is a failure too.
  boost::asio::awaitable<std::optional<std::string>> navigate(std::string profile_id, std::string url,
                                                              LightRecords light_records = nullptr);

  // Every profile at once; outcomes in the order of `profile_ids`. `url` comes normalised.
  boost::asio::awaitable<dto::BatchNavigateResult> batch_navigate(std::vector<std::string> profile_ids,
                                                                  std::string url);

 private:
  boost::asio::awaitable<core::Result<dto::ActiveSessionInfo, errors::ProfileRuntimeError>> start_light(
      ipc::EventSink* events, storage::ProfileRecord profile, std::optional<std::string> custom_url);
  // Fails with kLaunchCancelledText, closing the half-started browser, when the application is
  // shutting down or a stop cancelled this launch.
  boost::asio::awaitable<core::Result<void, errors::ProfileRuntimeError>> check_cancelled(const std::string& profile_id);
  bool light_start_cancelled(const std::string& profile_id) const;
  boost::asio::awaitable<dto::ProfileStopOutcome> stop_one(ipc::EventSink* events, std::string profile_id);
  boost::asio::awaitable<std::optional<std::string>> navigate_light(std::string profile_id, std::string url,
                                                                    LightRecords light_records);
  boost::asio::awaitable<dto::BatchFailure> navigate_one(std::string profile_id, std::string url,
                                                         LightRecords light_records);

  ProfileRuntimeDeps deps_;
};

}  // namespace brindlecrest::desktop::services
