#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/run_service_error.hpp"
#include "core/async/cancellation.hpp"
#include "core/async/task.hpp"
#include "storage/database.hpp"

namespace brindlecrest::app {

inline constexpr std::string_view kProvisionerTarget = "brindlecrest_app::profile_provisioner";

// How often a lease of `ttl_secs` is renewed: a third of it, so that one slow renewal still
// lands before the lease lapses (a half would leave no room at all for a 1 s lease).
std::chrono::milliseconds heartbeat_interval(std::uint64_t ttl_secs);

// Keeps one held profile lease alive by renewing it on the store until it is stopped or a
// renewal fails. Every renewal raises the lease's generation; generation() is the latest.
// A refused or failed renewal ends the heartbeat and cancels lost(), so the lease's holder
// learns that it no longer holds the profile.
class LeaseHeartbeat {
 public:
  struct Options {
    std::string profile_id;
    std::string run_id;                     // the lease's owner
    std::int64_t generation = 0;            // the generation the lease was taken with
    std::uint64_t ttl_secs = 60;            // handed to every renewal
    std::chrono::milliseconds interval{0};  // 0: heartbeat_interval(ttl_secs)
  };

  // Spawns the heartbeat on the current runtime; the first renewal comes one interval later.
  static std::shared_ptr<LeaseHeartbeat> start(storage::Database db, Options options);

  // Asks the heartbeat to end; does not wait (stop() does).
  ~LeaseHeartbeat();
  LeaseHeartbeat(const LeaseHeartbeat&) = delete;
  LeaseHeartbeat& operator=(const LeaseHeartbeat&) = delete;

  const std::string& profile_id() const;
  std::int64_t generation() const;
  std::uint64_t renewals() const;
  // Cancelled once a renewal was refused or could not run; failure() then says why.
  const core::async::CancellationToken& lost() const;
  std::optional<RunServiceError> failure() const;

  // Asks the heartbeat to end at its next wait; a renewal in flight still completes.
  void request_stop();
  // Ends the heartbeat and waits for it: a renewal already handed to the store is awaited and its
  // generation kept, so a release that follows uses the lease's real generation. Answers that
  // generation. Safe to call more than once.
  boost::asio::awaitable<std::int64_t> stop();
  // The same, blocking: for threads outside the runtime's workers only.
  std::int64_t stop_blocking();

  struct State;

 private:
  explicit LeaseHeartbeat(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
  core::async::Task<void> task_;
};

}  // namespace brindlecrest::app
