#pragma once

// Tells the front end about profiles whose state changed without a command: browsers that ended
// by themselves, and the process manager's network holds.

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <memory>

#include "core/async/broadcast.hpp"
#include "core/async/cancellation.hpp"
#include "desktop/events/ticks.hpp"
#include "grid/network_wait.hpp"
#include "grid/process_manager.hpp"

namespace brindlecrest::desktop {

class Application;
struct AppServices;

namespace services {
class ProfileRuntimeService;
}

namespace events {

// What the forwarder reads and releases: the browsers, the runtime that lets go of an exited
// one, and the shutdown token that ends it.
struct ProfileStatusDeps {
  std::shared_ptr<grid::ProcessManager> process_manager;
  std::shared_ptr<services::ProfileRuntimeService> runtime_service;
  core::async::CancellationToken stopping;

  static ProfileStatusDeps from(const AppServices& services);
};

// As each browser that exited on its own ends (and on every period's tick): releases what the
// desktop held for it and emits "profile:status-changed" IDLE/"browser_exited" for it. Between ticks: forwards every
// network-wait change; after a lag, the whole current picture. Ends at the first tick after
// shutdown began, or when the network-wait channel closes.
boost::asio::awaitable<void> forward_profile_status(ProfileStatusDeps deps, std::shared_ptr<Application> app,
                                                    std::chrono::milliseconds period = kTickPeriod);
// The same over a receiver of the network-wait changes subscribed earlier.
boost::asio::awaitable<void> forward_profile_status(ProfileStatusDeps deps, std::shared_ptr<Application> app,
                                                    core::async::broadcast::Receiver<grid::NetworkWaitChange> waits,
                                                    std::chrono::milliseconds period = kTickPeriod);

}  // namespace events
}  // namespace brindlecrest::desktop
