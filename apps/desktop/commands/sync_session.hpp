#pragma once

// The input synchronizer's session as the application holds it: starting one on running
// profiles, changing its slaves, its telemetry, and the stop that every path out takes (the stop
// command, a profile's stop or exit, an update restart, shutdown).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"
#include "desktop/dto/app_error.hpp"
#include "proto/synchronizer.hpp"

namespace brindlecrest::desktop {
class AppState;
class Application;
}  // namespace brindlecrest::desktop

namespace brindlecrest::desktop::synchronizer_cmd {

using Telemetry = core::Result<proto::SynchronizerTelemetrySnapshot, dto::AppErrorDto>;

inline constexpr std::string_view kNotActive = "Synchronizer session not active";

// Ends a session still active, then captures the master's input and replays it on each slave.
// A slave whose browser cannot be reached is reported (the slave-state event, Terminated) and
// left out; the others go on. Slave changes are announced through `app` when given.
boost::asio::awaitable<Telemetry> start_session(std::shared_ptr<AppState> state, Application* app,
                                                std::string master_id, std::vector<std::string> slave_ids,
                                                std::optional<proto::InputSyncMode> mode);
// Adds running profiles as slaves of the active session; those in it already stay as they are.
boost::asio::awaitable<Telemetry> add_slaves(std::shared_ptr<AppState> state, Application* app,
                                             std::vector<std::string> slave_ids,
                                             std::optional<proto::InputSyncMode> mode);
boost::asio::awaitable<Telemetry> remove_slaves(std::shared_ptr<AppState> state, std::vector<std::string> slave_ids);
boost::asio::awaitable<Telemetry> telemetry(std::shared_ptr<AppState> state);

// Clears the master and the slaves, aborts the forwarder, stops the master capture within 3 s
// (aborting it when that passes) and removes every slave. Failures are logged; it always
// completes, and with no session it only clears and logs. Answers whether a session was there.
boost::asio::awaitable<bool> stop_session(std::shared_ptr<AppState> state);

// Takes a profile out of the synchronizer: the whole session when it is the master, only its own
// place when it is a slave. Answers whether it took part.
boost::asio::awaitable<bool> leave(std::shared_ptr<AppState> state, std::string profile_id);

}  // namespace brindlecrest::desktop::synchronizer_cmd
