#pragma once

// The periodic pushes towards the front end: system metrics every period, and the last lines of
// the application log whenever they changed.

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/cancellation.hpp"
#include "core/log/log_files.hpp"
#include "desktop/dto/system_records.hpp"
#include "desktop/ipc/events.hpp"
#include "grid/admission.hpp"

namespace brindlecrest::grid {
class ProcessManager;
}

namespace brindlecrest::desktop {

struct AppServices;

namespace services {
class ProfileRuntime;
}

namespace events {

// What the ticks read: the running sessions and the admission limits for the metrics, the log
// folder for the log tail, and the shutdown token that ends both.
struct TickDeps {
  std::shared_ptr<const services::ProfileRuntime> profiles;
  std::shared_ptr<grid::SharedAdmission> admission;
  std::filesystem::path logs_dir;
  core::async::CancellationToken stopping;
  // Tells which browsers have their fingerprint guard; none: none counted.
  std::shared_ptr<const grid::ProcessManager> processes;

  static TickDeps from(const AppServices& services);
};

inline constexpr std::chrono::milliseconds kTickPeriod{500};
inline constexpr std::size_t kLogTickLines = 20;
inline constexpr std::string_view kMetricsNode = "desktop-node";

dto::SystemMetricsPayload metrics_payload(const grid::NodeMetrics& metrics);
// Counts the sessions by mode and takes the admission controller's snapshot. Blocking.
dto::SystemMetricsPayload metrics_job(const TickDeps& deps);

// The log tick's memory: the file seen last and the lines sent last. A file whose path, size and
// modification time are unchanged is not read again; lines equal to the last sent are not sent.
class LogTail {
 public:
  // The lines to send now, or none. Errors are dropped; the next call tries again.
  std::optional<std::vector<std::string>> poll(const std::filesystem::path& logs_dir);
  // The emit went out (or failed): these lines count as sent either way.
  void sent(std::vector<std::string> lines) { last_lines_ = std::move(lines); }

 private:
  std::optional<core::log::LatestLogFile> last_file_;
  std::vector<std::string> last_lines_;
};

// Runs `pass` at once and then every `period` (missed ticks skipped, one pass at a time) until
// `stopping` is found cancelled at a tick.
boost::asio::awaitable<void> tick_loop(std::chrono::milliseconds period, core::async::CancellationToken stopping,
                                       std::function<boost::asio::awaitable<void>()> pass);

boost::asio::awaitable<void> metrics_tick(TickDeps deps, std::shared_ptr<ipc::EventSink> sink,
                                          std::chrono::milliseconds period = kTickPeriod);
boost::asio::awaitable<void> log_tick(TickDeps deps, std::shared_ptr<ipc::EventSink> sink,
                                      std::chrono::milliseconds period = kTickPeriod);

}  // namespace events
}  // namespace brindlecrest::desktop
