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

#include "core/log/log_files.hpp"
#include "desktop/dto/system_records.hpp"
#include "desktop/ipc/events.hpp"
#include "grid/admission.hpp"

namespace brindlecrest::desktop {

class AppState;

namespace events {

inline constexpr std::chrono::milliseconds kTickPeriod{500};
inline constexpr std::size_t kLogTickLines = 20;
inline constexpr std::string_view kMetricsNode = "desktop-node";

dto::SystemMetricsPayload metrics_payload(const grid::NodeMetrics& metrics);
// Counts the sessions by mode and takes the admission controller's snapshot. Blocking.
dto::SystemMetricsPayload metrics_job(const AppState& state);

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
// `shutting_down` is found set at a tick.
boost::asio::awaitable<void> tick_loop(std::chrono::milliseconds period, const std::atomic<bool>& shutting_down,
                                       std::function<boost::asio::awaitable<void>()> pass);

boost::asio::awaitable<void> metrics_tick(std::shared_ptr<AppState> state, std::shared_ptr<ipc::EventSink> sink,
                                          std::chrono::milliseconds period = kTickPeriod);
boost::asio::awaitable<void> log_tick(std::shared_ptr<AppState> state, std::shared_ptr<ipc::EventSink> sink,
                                      std::chrono::milliseconds period = kTickPeriod);

}  // namespace events
}  // namespace brindlecrest::desktop
