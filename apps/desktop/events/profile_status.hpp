#pragma once

// Tells the front end about profiles whose state changed without a command: browsers that ended
// by themselves, and the process manager's network holds.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>

#include "core/async/broadcast.hpp"
#include "desktop/events/ticks.hpp"
#include "grid/network_wait.hpp"

namespace brindlecrest::desktop {

class AppState;
class Application;

namespace events {

// As each browser that exited on its own ends (and on every period's tick): releases what the
// desktop held for it and emits "profile:status-changed" IDLE/"browser_exited" for it. Between ticks: forwards every
// network-wait change; after a lag, the whole current picture. Ends at the first tick after
// shutdown began, or when the network-wait channel closes.
boost::asio::awaitable<void> forward_profile_status(std::shared_ptr<AppState> state, std::shared_ptr<Application> app,
                                                    std::chrono::milliseconds period = kTickPeriod);
// The same over a receiver of the network-wait changes subscribed earlier.
boost::asio::awaitable<void> forward_profile_status(std::shared_ptr<AppState> state, std::shared_ptr<Application> app,
                                                    core::async::broadcast::Receiver<grid::NetworkWaitChange> waits,
                                                    std::chrono::milliseconds period = kTickPeriod);

}  // namespace events
}  // namespace brindlecrest::desktop
