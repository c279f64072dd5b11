#pragma once

// Turns the run service's events into front-end events, run status changes, telemetry records,
// tray issues and automatic diagnoses of failed runs.

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>

#include "core/async/broadcast.hpp"
#include "desktop/ipc/events.hpp"
#include "desktop/state/concurrent_map.hpp"
#include "storage/run_event.hpp"

namespace brindlecrest::desktop {

namespace telemetry {
class Telemetry;
}
namespace tray {
class TrayState;
}

namespace events {

inline constexpr std::size_t kRunProfilesLimit = 2000;

struct RunEventOutputs {
  std::shared_ptr<ipc::EventSink> sink;
  std::shared_ptr<telemetry::Telemetry> telemetry;
  std::shared_ptr<tray::TrayState> tray;
  std::shared_ptr<ConcurrentMap<std::string>> run_profiles;
  // Queues the failed run for automatic diagnosis.
  std::function<void(const std::string& run_id)> diagnose;
};

void handle_run_event(const storage::RunEvent& event, const RunEventOutputs& out);

// Until the channel closes; events lost in a lag are logged and not fetched again.
boost::asio::awaitable<void> forward_run_events(core::async::broadcast::Receiver<storage::RunEvent> events,
                                                RunEventOutputs out);

}  // namespace events
}  // namespace brindlecrest::desktop
