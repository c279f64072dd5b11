#pragma once

// The profiles that run without a browser window: each light worker sends its page requests
// through the one browser-like HTTP engine under the profile's identity, proxy and cookies. The
// engine's TLS process is shared by all of them, started with the first and ended with the last.
// A profile's cookies are its rows of the application database (the profile_cookies table, one
// row per cookie in the browser's DevTools form): loaded at its first request, written back as
// responses change them and once more when the worker stops.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/async/cancellation.hpp"
#include "core/result.hpp"
#include "desktop/errors/light_worker_error.hpp"
#include "desktop/services/profiles/profile_runtime.hpp"
#include "engine/engine_error.hpp"
#include "engine/http_engine.hpp"
#include "grid/admission.hpp"
#include "storage/profile_record.hpp"

namespace brindlecrest::desktop::services {

using errors::LightWorkerError;

template <class T>
using LightResult = core::Result<T, LightWorkerError>;

class LightWorkers {
 public:
  // `limits` is read at every admission (a blocking read of the stored settings); `cookies` keeps
  // the profiles' cookies between sessions; a place is kept in the profile's session in `sessions`.
  LightWorkers(grid::LimitsSource limits, std::shared_ptr<engine::CookieStore> cookies,
               std::shared_ptr<ProfileRuntime> sessions, engine::EngineOptions options = {});
  ~LightWorkers();
  LightWorkers(const LightWorkers&) = delete;
  LightWorkers& operator=(const LightWorkers&) = delete;

  // Takes a place for the profile, counted against max_active_light_workers with the places of
  // starts still under way. A profile that holds one already keeps it.
  boost::asio::awaitable<LightResult<void>> admit(std::string profile_id);
  // Starts the engine's process unless it runs; its process id. The profile must hold a place.
  boost::asio::awaitable<LightResult<std::uint32_t>> open(std::string profile_id);
  // The identity the profile's requests go out under until its worker closes, fixed at its start
  // as a browser's is at its launch (its time zone and languages matched to the proxy's exit).
  // The profile must hold a place.
  void keep_identity(const std::string& profile_id, proto::FingerprintConfig identity);
  // One request on behalf of the profile's stored record, under the identity kept for it if
  // any; cancelled when the worker closes.
  boost::asio::awaitable<LightResult<engine::FetchResponse>> fetch(const storage::ProfileRecord& record,
                                                                   engine::FetchRequest request);
  // Cancels the profile's requests, saves its cookies, drops its jar and gives its place back;
  // the last one out ends the engine's process. False when the profile held no place.
  boost::asio::awaitable<bool> close(std::string profile_id);
  // Closes every worker; the profiles that had one.
  boost::asio::awaitable<std::vector<std::string>> close_all();

  bool holds(const std::string& profile_id) const;
  std::size_t count() const;
  // The engine's process id, or none while no process runs.
  std::optional<std::uint32_t> engine_pid() const;

 private:
  std::shared_ptr<engine::BrowserEngine> engine_for(const boost::asio::any_io_executor& ex);

  grid::LimitsSource limits_;
  std::shared_ptr<engine::CookieStore> cookies_;
  std::shared_ptr<ProfileRuntime> sessions_;
  engine::EngineOptions options_;
  // Held around every change of the places, so that a count and the change it allows go together.
  mutable std::mutex mu_;
  std::shared_ptr<engine::BrowserEngine> engine_;
  std::map<std::string, proto::FingerprintConfig, std::less<>> identities_;
  // Held around the process's start and end, so that the last close cannot end the process
  // that a start has just been given.
  std::shared_ptr<std::mutex> process_mu_ = std::make_shared<std::mutex>();
};

}  // namespace brindlecrest::desktop::services
