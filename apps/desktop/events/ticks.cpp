#include "desktop/events/ticks.hpp"

#include "core/async/interval.hpp"
#include "core/async/runtime.hpp"
#include "core/json/record.hpp"
#include "desktop/services/app_services.hpp"
#include "desktop/services/profiles/profile_runtime.hpp"
#include "grid/process_manager.hpp"
#include "platform/app_paths.hpp"

namespace brindlecrest::desktop::events {

namespace asio = boost::asio;

dto::SystemMetricsPayload metrics_payload(const grid::NodeMetrics& m) {
  dto::SystemMetricsPayload p;
  p.ram_used_bytes = m.ram_total_bytes > m.ram_available_bytes ? m.ram_total_bytes - m.ram_available_bytes : 0;
  p.ram_total_bytes = m.ram_total_bytes;
  p.ram_p95_bytes = m.ram_p95_bytes;
  p.cpu_usage_pct = m.cpu_usage_pct;
  p.active_browsers_count = m.active_browsers;
  p.active_light_workers_count = m.active_light_workers;
  p.is_admission_throttling = !m.can_admit;
  return p;
}

TickDeps TickDeps::from(const AppServices& services) {
  return {services.profiles, services.admission, platform::AppPaths(services.paths.root()).logs_dir(),
          services.stopping.child(), services.process_manager};
}

dto::SystemMetricsPayload metrics_job(const TickDeps& deps) {
  std::uint32_t browsers = 0;
  std::uint32_t light = 0;
  for (const auto& key : deps.profiles->running_ids()) {
    auto session = deps.profiles->running(key);
    if (!session) continue;
    if (session->mode == dto::SessionMode::Chrome) ++browsers;
    else ++light;
  }
  std::lock_guard lock(deps.admission->mu);
  auto out =
      metrics_payload(deps.admission->controller.metrics_snapshot(std::string(kMetricsNode), browsers, light, 0));
  // Counted as the system service counts it, so the tick and the command agree.
  if (deps.processes) {
    auto guards = deps.processes->guard_states();
    dto::set_guard_states(out, std::move(guards.guarded), std::move(guards.unguarded));
  }
  return out;
}

std::optional<std::vector<std::string>> LogTail::poll(const std::filesystem::path& logs_dir) {
  auto latest = core::log::latest_log_file(logs_dir);
  if (!latest) return std::nullopt;
  if (!*latest) {
    last_file_.reset();
    return std::nullopt;
  }
  const auto& file = **latest;
  if (last_file_ && *last_file_ == file) return std::nullopt;
  auto lines = core::log::read_last_lines(file.path, kLogTickLines);
  if (!lines) return std::nullopt;
  last_file_ = file;
  if (lines->empty() || *lines == last_lines_) return std::nullopt;
  return std::move(lines).value();
}

asio::awaitable<void> tick_loop(std::chrono::milliseconds period, core::async::CancellationToken stopping,
                                std::function<asio::awaitable<void>()> pass) {
  core::async::Interval interval(period);
  for (;;) {
    (void)co_await interval.tick();
    if (stopping.is_cancelled()) co_return;
    co_await pass();
  }
}

asio::awaitable<void> metrics_tick(TickDeps deps, std::shared_ptr<ipc::EventSink> sink,
                                   std::chrono::milliseconds period) {
  // Named, not a temporary inside the co_await (g++ 12, core/async/runtime.hpp).
  auto shared = std::make_shared<const TickDeps>(std::move(deps));
  std::function<asio::awaitable<void>()> pass = [shared, sink]() -> asio::awaitable<void> {
    auto job = [shared] { return metrics_job(*shared); };
    auto payload = co_await core::async::run_blocking(std::move(job));
    // A failed blocking job is dropped; the next tick tries again.
    if (!payload) co_return;
    sink->emit("system-metrics-tick", core::json::write_text(*payload));
  };
  co_await tick_loop(period, shared->stopping, std::move(pass));
}

asio::awaitable<void> log_tick(TickDeps deps, std::shared_ptr<ipc::EventSink> sink,
                               std::chrono::milliseconds period) {
  auto tail = std::make_shared<LogTail>();
  const auto logs_dir = deps.logs_dir;
  std::function<asio::awaitable<void>()> pass = [tail, sink, logs_dir]() -> asio::awaitable<void> {
    auto job = [tail, logs_dir] { return tail->poll(logs_dir); };
    auto lines = co_await core::async::run_blocking(std::move(job));
    if (!lines || !*lines) co_return;
    sink->emit("system-log-tick", core::json::write_text(**lines));
    tail->sent(std::move(**lines));
  };
  co_await tick_loop(period, deps.stopping, std::move(pass));
}

}  // namespace brindlecrest::desktop::events
