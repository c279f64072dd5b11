#include <gtest/gtest.h>

#include "core/log/capture.hpp"
#include "grid/admission.hpp"
#include "grid_support.hpp"
#include "proto/settings.hpp"

namespace brindlecrest::grid {
namespace {

using testing::FakeTelemetry;
using AdmissionDecisionKind = AdmissionDecision::Kind;

struct AdmissionTest : ::testing::Test {
  std::shared_ptr<FakeTelemetry::State> state = std::make_shared<FakeTelemetry::State>();
  AdmissionLimits limits;
  std::chrono::steady_clock::time_point now{};
  int builds = 0;
  bool build_fails = false;

  AdmissionController make() {
    TelemetryFactory factory = [this]() -> core::Result<std::unique_ptr<SystemTelemetry>, SystemInfoError> {
      ++builds;
      if (build_fails) return core::Err(SystemInfoError{"no /proc here"});
      return std::unique_ptr<SystemTelemetry>(std::make_unique<FakeTelemetry>(state));
    };
    return AdmissionController([this] { return limits; }, factory, [this] { return now; }, std::string("host"));
  }
};

TEST_F(AdmissionTest, DecisionsAtTheirBoundaries) {
  struct Case {
    const char* name;
    std::uint64_t active;
    std::uint64_t free_mb;
    float cpu;
    AdmissionDecisionKind kind;
    AdmissionDenialReason reason;
  } cases[] = {
      {"below every limit", 49, 1537, 89.9f, AdmissionDecisionKind::Approved, {}},
      {"browser limit reached", 50, 8192, 5.0f, AdmissionDecisionKind::Denied, AdmissionDenialReason::MaximumBrowsers},
      {"free memory at the minimum", 0, 1536, 5.0f, AdmissionDecisionKind::Denied,
       AdmissionDenialReason::ResourceSaturation},
      {"free memory just above", 0, 1537, 5.0f, AdmissionDecisionKind::Approved, {}},
      {"processors at the maximum", 0, 8192, 90.0f, AdmissionDecisionKind::CpuSaturation, {}},
      {"memory low and processors busy", 0, 100, 99.0f, AdmissionDecisionKind::Denied,
       AdmissionDenialReason::ResourceSaturation},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state->available_mb = c.free_mb;
    state->cpu = {c.cpu};
    state->cpu_reads = 0;
    auto controller = make();
    const auto d = controller.check_spawn(c.active);
    EXPECT_EQ(d.kind, c.kind);
    if (c.kind == AdmissionDecisionKind::Denied) EXPECT_EQ(d.denied.reason, c.reason);
  }
}

TEST_F(AdmissionTest, BrowserLimitRefusesWithoutReadingTheMachine) {
  auto controller = make();
  const auto d = controller.check_spawn(50);
  ASSERT_EQ(d.kind, AdmissionDecisionKind::Denied);
  EXPECT_EQ(d.denied.display(), "Maximum active browser limit reached (50) (Available RAM: 0MB, CPU: 0%)");
  EXPECT_EQ(builds, 0);
  EXPECT_TRUE(controller.free_ram_samples().empty());
}

TEST_F(AdmissionTest, CpuRecheckCountsOnlyWhenOneReadingIsBelowTheMaximum) {
  struct Case {
    float second;
    bool approved;
  } cases[] = {{89.9f, true}, {90.0f, false}, {95.0f, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second);
    state->cpu = {90.0f, c.second};
    state->cpu_reads = 0;
    auto controller = make();
    const auto first = controller.check_spawn(0);
    ASSERT_EQ(first.kind, AdmissionDecisionKind::CpuSaturation);
    auto re = controller.check_capacity(first.available_ram_mb, first.cpu_percent);
    EXPECT_EQ(static_cast<bool>(re), c.approved);
    if (!re) {
      EXPECT_EQ(re.error().reason, AdmissionDenialReason::ResourceSaturation);
      EXPECT_EQ(re.error().cpu_percent, c.second);
    }
  }
}

TEST_F(AdmissionTest, CanSpawnLogsBackpressureOnCpuSaturation) {
  state->cpu = {90.0f};
  auto controller = make();
  core::log::ScopedCapture capture(core::log::Level::kTrace, "brindlecrest_grid::admission");
  EXPECT_FALSE(controller.can_spawn(0));
  EXPECT_TRUE(
      capture.contains(core::log::Level::kWarn, "Dynamic Admission Control: Backpressure engaged (Spawn blocked)"));
}

TEST_F(AdmissionTest, FailedTelemetryIsRetriedOnlyAfterThirtySeconds) {
  build_fails = true;
  auto controller = make();
  core::log::ScopedCapture capture(core::log::Level::kTrace, "brindlecrest_grid::admission");
  auto d = controller.check_spawn(0);
  EXPECT_EQ(d.denied.reason, AdmissionDenialReason::TelemetryUnavailable);
  EXPECT_EQ(d.denied.display(), "System telemetry unavailable (Available RAM: 0MB, CPU: 0%)");
  now += std::chrono::seconds(29);
  EXPECT_EQ(controller.check_spawn(0).denied.reason, AdmissionDenialReason::TelemetryUnavailable);
  EXPECT_EQ(builds, 1);
  build_fails = false;
  now += std::chrono::seconds(1);
  EXPECT_EQ(controller.check_spawn(0).kind, AdmissionDecisionKind::Approved);
  EXPECT_EQ(builds, 2);
  EXPECT_EQ(capture.find("System telemetry unavailable; full browser admission is blocked until it recovers").size(),
            1u);
  EXPECT_TRUE(capture.contains(core::log::Level::kInfo, "System telemetry recovered; admission control resumed"));
}

TEST_F(AdmissionTest, LimitsAreReadAtEveryDecision) {
  auto controller = make();
  EXPECT_EQ(controller.check_spawn(3).kind, AdmissionDecisionKind::Approved);
  limits.max_active_browsers = 3;
  EXPECT_EQ(controller.check_spawn(3).denied.reason, AdmissionDenialReason::MaximumBrowsers);
  limits.max_active_browsers = 50;
  limits.min_available_ram_mb = 9000;
  EXPECT_EQ(controller.check_spawn(3).denied.reason, AdmissionDenialReason::ResourceSaturation);
  limits.min_available_ram_mb = 1536;
  limits.max_cpu_percent = 4.0f;
  EXPECT_EQ(controller.check_spawn(3).kind, AdmissionDecisionKind::CpuSaturation);

  proto::AppSettings settings;
  settings.max_active_browsers = 7;
  settings.max_cpu_percent = 55.5f;
  EXPECT_EQ(AdmissionLimits::from_settings(settings), (AdmissionLimits{1536, 55.5f, 7, 500}));
}

TEST_F(AdmissionTest, FreeMemoryPercentileAndSampleWindow) {
  auto controller = make();
  EXPECT_EQ(controller.free_ram_p95_mb(), 0u);  // no telemetry, no samples
  struct Case {
    std::size_t n;
    std::uint64_t expected;  // samples are 1..n
  } cases[] = {{1, 1}, {20, 20}, {21, 20}, {40, 39}, {41, 39}, {50, 48}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    auto fresh = make();
    for (std::size_t i = 1; i <= c.n; ++i) {
      state->available_mb = i;
      (void)fresh.metrics_snapshot("n", 0, 0, 0);
    }
    EXPECT_EQ(fresh.free_ram_p95_mb(), c.expected);
  }
  for (std::uint64_t i = 1; i <= 51; ++i) {
    state->available_mb = i;
    (void)controller.metrics_snapshot("n", 0, 0, 0);
  }
  ASSERT_EQ(controller.free_ram_samples().size(), 50u);
  EXPECT_EQ(controller.free_ram_samples().front(), 2u);
}

TEST_F(AdmissionTest, SnapshotWithoutTelemetryShowsThrottling) {
  build_fails = true;
  auto controller = make();
  const auto m = controller.metrics_snapshot("desktop-node", 2, 1, 0);
  EXPECT_FALSE(m.can_admit);
  EXPECT_EQ(m.ram_total_bytes, 0u);
  EXPECT_EQ(m.cpu_usage_pct, 0.0f);
  EXPECT_EQ(m.active_browsers, 2u);
  EXPECT_EQ(m.host_name, "host");
}

}  // namespace
}  // namespace brindlecrest::grid
