#include "grid/admission.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "core/log/log.hpp"
#include "proto/settings.hpp"

namespace brindlecrest::grid {
namespace {

constexpr std::string_view kAdmissionLog = "brindlecrest_grid::admission";
constexpr std::uint64_t kMiB = 1024 * 1024;

std::string read_host_name() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return "localhost";
  return buf;
}

}  // namespace

AdmissionLimits AdmissionLimits::from_settings(const proto::AppSettings& s) {
  return {s.min_available_ram_mb, s.max_cpu_percent, s.max_active_browsers, s.max_active_light_workers};
}

std::string AdmissionDenied::reason_text() const {
  switch (reason) {
    case AdmissionDenialReason::ResourceSaturation: return "Node resource saturated";
    case AdmissionDenialReason::MaximumBrowsers:
      return "Maximum active browser limit reached (" + std::to_string(max_active_browsers) + ")";
    case AdmissionDenialReason::TelemetryUnavailable: return "System telemetry unavailable";
  }
  return "Node resource saturated";
}

std::string AdmissionDenied::display() const {
  return fmt::format("{} (Available RAM: {}MB, CPU: {}%)", reason_text(), available_ram_mb, cpu_percent);
}

AdmissionController::AdmissionController(LimitsSource limits, TelemetryFactory telemetry, SteadyNow now,
                                         std::optional<std::string> host_name)
    : limits_source_(std::move(limits)),
      factory_(std::move(telemetry)),
      now_(now ? std::move(now) : SteadyNow([] { return std::chrono::steady_clock::now(); })),
      host_name_(host_name ? std::move(*host_name) : read_host_name()) {
  read_limits();
}

void AdmissionController::read_limits() {
  if (limits_source_) limits_ = limits_source_();
}

SystemTelemetry* AdmissionController::refresh_telemetry() {
  if (telemetry_) return telemetry_.get();
  if (retry_at_ && now_() < *retry_at_) return nullptr;
  auto built = factory_ ? factory_()
                        : core::Result<std::unique_ptr<SystemTelemetry>, SystemInfoError>(
                              core::Err(SystemInfoError{"no system-information source"}));
  if (!built || !*built) {
    const std::string error = built ? std::string("no system-information source") : built.error().text;
    core::log::warn(kAdmissionLog, "System telemetry unavailable; full browser admission is blocked until it recovers",
                    {{"error", error}, {"retry_in_secs", static_cast<std::uint64_t>(kRetryAfterFailure.count())}});
    retry_at_ = now_() + kRetryAfterFailure;
    return nullptr;
  }
  telemetry_ = std::move(*built);
  core::log::info(kAdmissionLog, "System telemetry recovered; admission control resumed");
  retry_at_.reset();
  return telemetry_.get();
}

std::uint64_t AdmissionController::take_sample() {
  telemetry_->refresh_memory();
  telemetry_->refresh_cpu();
  const std::uint64_t free_mb = telemetry_->available_memory_bytes() / kMiB;
  if (samples_.size() >= kMaxSamples) samples_.erase(samples_.begin());
  samples_.push_back(free_mb);
  return free_mb;
}

std::uint64_t AdmissionController::last_free_mb() const {
  return telemetry_ ? telemetry_->available_memory_bytes() / kMiB : 0;
}

void AdmissionController::log_backpressure(std::uint64_t avail, float cpu) const {
  core::log::warn(kAdmissionLog, "Dynamic Admission Control: Backpressure engaged (Spawn blocked)",
                  {{"avail_ram_mb", avail}, {"cpu_usage", cpu}, {"min_ram_req", limits_.min_available_ram_mb}});
}

AdmissionDecision AdmissionController::check_spawn(std::uint64_t active) {
  read_limits();
  if (active >= limits_.max_active_browsers) {
    core::log::warn(kAdmissionLog, "Max active browser capacity reached",
                    {{"active", active}, {"max", limits_.max_active_browsers}});
    AdmissionDecision d{AdmissionDecision::Kind::Denied, {}, 0, 0};
    d.denied = {AdmissionDenialReason::MaximumBrowsers, limits_.max_active_browsers, last_free_mb(),
                telemetry_ ? telemetry_->cpu_usage_percent() : 0.0f};
    return d;
  }
  if (!refresh_telemetry()) {
    core::log::debug(kAdmissionLog, "Dynamic Admission Control: system telemetry unavailable; blocking spawn");
    AdmissionDecision d{AdmissionDecision::Kind::Denied, {}, 0, 0};
    d.denied = {AdmissionDenialReason::TelemetryUnavailable, 0, 0, 0.0f};
    return d;
  }
  const std::uint64_t avail = take_sample();
  const float cpu = telemetry_->cpu_usage_percent();
  if (avail <= limits_.min_available_ram_mb) {
    log_backpressure(avail, cpu);
    AdmissionDecision d{AdmissionDecision::Kind::Denied, {}, avail, cpu};
    d.denied = {AdmissionDenialReason::ResourceSaturation, 0, avail, cpu};
    return d;
  }
  if (cpu >= limits_.max_cpu_percent) return {AdmissionDecision::Kind::CpuSaturation, {}, avail, cpu};
  core::log::debug(kAdmissionLog, "Dynamic Admission Control: Capacity approved",
                   {{"avail_ram_mb", avail}, {"cpu_usage", cpu}});
  return {AdmissionDecision::Kind::Approved, {}, avail, cpu};
}

bool AdmissionController::can_spawn(std::uint64_t active) {
  const auto d = check_spawn(active);
  if (d.kind == AdmissionDecision::Kind::CpuSaturation) log_backpressure(d.available_ram_mb, d.cpu_percent);
  return d.approved();
}

core::Result<void, AdmissionDenied> AdmissionController::check_capacity(std::uint64_t avail, float cpu_first) {
  read_limits();
  if (!telemetry_) return core::Err(AdmissionDenied{AdmissionDenialReason::TelemetryUnavailable, 0, avail, cpu_first});
  telemetry_->refresh_cpu();
  const float cpu_second = telemetry_->cpu_usage_percent();
  if (avail > limits_.min_available_ram_mb &&
      (cpu_first < limits_.max_cpu_percent || cpu_second < limits_.max_cpu_percent)) {
    core::log::debug(kAdmissionLog, "Dynamic Admission Control: Capacity approved",
                     {{"avail_ram_mb", avail}, {"cpu_usage", cpu_second}});
    return core::Ok;
  }
  log_backpressure(avail, cpu_second);
  return core::Err(AdmissionDenied{AdmissionDenialReason::ResourceSaturation, 0, avail, cpu_second});
}

std::uint64_t AdmissionController::free_ram_p95_mb() const {
  if (samples_.empty()) return last_free_mb();
  std::vector<std::uint64_t> sorted = samples_;
  std::sort(sorted.begin(), sorted.end());
  const auto n = sorted.size();
  const auto index = std::min(static_cast<std::size_t>(static_cast<double>(n) * 0.95), n - 1);
  return sorted[index];
}

NodeMetrics AdmissionController::metrics_snapshot(std::string node_id, std::uint32_t active_browsers,
                                                  std::uint32_t active_light_workers, std::uint32_t extra_count) {
  read_limits();
  NodeMetrics m;
  m.node_id = std::move(node_id);
  m.host_name = host_name_;
  if (refresh_telemetry()) {
    const std::uint64_t avail = take_sample();
    const float cpu = telemetry_->cpu_usage_percent();
    m.can_admit = active_browsers < limits_.max_active_browsers && avail > limits_.min_available_ram_mb &&
                  cpu < limits_.max_cpu_percent;
    m.ram_total_bytes = telemetry_->total_memory_bytes();
    m.ram_available_bytes = telemetry_->available_memory_bytes();
    m.cpu_usage_pct = cpu;
  }
  m.ram_p95_bytes = free_ram_p95_mb() * kMiB;
  m.sampled_at =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  m.active_browsers = active_browsers;
  m.active_light_workers = active_light_workers;
  m.extra_count = extra_count;
  return m;
}

}  // namespace brindlecrest::grid
