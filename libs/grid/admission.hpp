#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "grid/system_info.hpp"

namespace brindlecrest::proto {
struct AppSettings;
}

namespace brindlecrest::grid {

// The limits of one admission decision.
struct AdmissionLimits {
  std::uint64_t min_available_ram_mb = 1536;  // free memory must stay above this
  float max_cpu_percent = 90.0f;              // processor use must stay below this
  std::uint64_t max_active_browsers = 50;
  std::uint64_t max_active_light_workers = 500;

  static AdmissionLimits from_settings(const proto::AppSettings& settings);
  friend bool operator==(const AdmissionLimits&, const AdmissionLimits&) = default;
};

// Read before every decision, so a change the user saves takes effect at the next start.
using LimitsSource = std::function<AdmissionLimits()>;

enum class AdmissionDenialReason { ResourceSaturation, MaximumBrowsers, TelemetryUnavailable };

struct AdmissionDenied {
  AdmissionDenialReason reason = AdmissionDenialReason::ResourceSaturation;
  std::uint64_t max_active_browsers = 0;  // MaximumBrowsers: the limit reached
  std::uint64_t available_ram_mb = 0;
  float cpu_percent = 0;

  // "Node resource saturated", "Maximum active browser limit reached (N)", ...
  std::string reason_text() const;
  // reason + " (Available RAM: " + MiB + "MB, CPU: " + percent + "%)"
  std::string display() const;
  friend bool operator==(const AdmissionDenied&, const AdmissionDenied&) = default;
};

struct AdmissionDecision {
  enum class Kind { Approved, Denied, CpuSaturation };
  Kind kind = Kind::Approved;
  AdmissionDenied denied;  // Denied
  std::uint64_t available_ram_mb = 0;
  float cpu_percent = 0;

  bool approved() const { return kind == Kind::Approved; }
};

struct NodeMetrics {
  std::string node_id;
  std::string host_name;
  std::uint64_t ram_total_bytes = 0;
  std::uint64_t ram_available_bytes = 0;
  std::uint64_t ram_p95_bytes = 0;
  std::int64_t sampled_at = 0;
  float cpu_usage_pct = 0;
  std::uint32_t active_browsers = 0;
  std::uint32_t active_light_workers = 0;
  std::uint32_t extra_count = 0;
  bool can_admit = false;
};

// Decides whether one more browser may start. Not thread-safe: callers hold the mutex of the
// shared controller and call it from a blocking job, since readings may block.
class AdmissionController {
 public:
  using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::size_t kMaxSamples = 50;
  static constexpr std::chrono::seconds kRetryAfterFailure{30};

  AdmissionController(LimitsSource limits, TelemetryFactory telemetry, SteadyNow now = {},
                      std::optional<std::string> host_name = std::nullopt);

  // The source, built when missing unless a failed build was less than 30 s ago.
  SystemTelemetry* refresh_telemetry();
  bool telemetry_ready() { return refresh_telemetry() != nullptr; }

  AdmissionDecision check_spawn(std::uint64_t active);
  bool can_spawn(std::uint64_t active);
  // The re-check after CpuSaturation: reads the processors again.
  core::Result<void, AdmissionDenied> check_capacity(std::uint64_t available_ram_mb, float cpu_first);
  NodeMetrics metrics_snapshot(std::string node_id, std::uint32_t active_browsers, std::uint32_t active_light_workers,
                               std::uint32_t extra_count);
  std::uint64_t free_ram_p95_mb() const;

  const AdmissionLimits& limits() const { return limits_; }
  const std::vector<std::uint64_t>& free_ram_samples() const { return samples_; }
  const std::string& host_name() const { return host_name_; }

 private:
  void read_limits();
  // Refreshes memory then processors and appends one free-memory sample.
  std::uint64_t take_sample();
  std::uint64_t last_free_mb() const;
  void log_backpressure(std::uint64_t avail, float cpu) const;

  LimitsSource limits_source_;
  AdmissionLimits limits_;
  TelemetryFactory factory_;
  SteadyNow now_;
  std::unique_ptr<SystemTelemetry> telemetry_;
  std::optional<std::chrono::steady_clock::time_point> retry_at_;
  std::vector<std::uint64_t> samples_;
  std::string host_name_;
};

// The controller as the application shares it: one mutex around it, and the number of starts
// admitted that have not yet become running instances, so concurrent starts never overshoot.
struct SharedAdmission {
  explicit SharedAdmission(AdmissionController c) : controller(std::move(c)) {}
  std::mutex mu;
  AdmissionController controller;
  std::uint64_t in_flight = 0;  // guarded by mu
};

}  // namespace brindlecrest::grid
