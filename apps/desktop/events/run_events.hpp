#pragma once

// Turns the run service's events into front-end events, run status changes, telemetry records,
// tray issues and automatic diagnoses of failed runs.

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>

#include "core/async/broadcast.hpp"
#include "core/sharded_map.hpp"
#include "desktop/ipc/events.hpp"
#include "desktop/services/app_services.hpp"
#include "storage/run_event.hpp"

namespace brindlecrest::desktop {

namespace telemetry {
class Telemetry;
}

namespace events {

inline constexpr std::size_t kRunProfilesLimit = 2000;

// Where a run event goes besides the front end; each part may be missing and is then skipped.
struct RunEventOutputs {
  std::shared_ptr<ipc::EventSink> sink;
  std::shared_ptr<telemetry::Telemetry> telemetry;
  // The tray, told of failed runs.
  std::shared_ptr<AppSurface> surface;
  // Which profile each run is on; the events are its only writer.
  std::shared_ptr<core::ShardedMap<std::string, std::string>> run_profiles;
  // Queues the failed run for automatic diagnosis.
  std::function<void(const std::string& run_id)> diagnose;

  static RunEventOutputs from(const AppServices& services, std::shared_ptr<ipc::EventSink> sink,
                              std::shared_ptr<core::ShardedMap<std::string, std::string>> run_profiles,
                              std::function<void(const std::string& run_id)> diagnose);
};

void handle_run_event(const storage::RunEvent& event, const RunEventOutputs& out);

// Until the channel closes; events lost in a lag are logged and not fetched again.
boost::asio::awaitable<void> forward_run_events(core::async::broadcast::Receiver<storage::RunEvent> events,
                                                RunEventOutputs out);

}  // namespace events
}  // namespace brindlecrest::desktop
