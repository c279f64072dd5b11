#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "core/async/runtime.hpp"
#include "core/log/capture.hpp"
#include "desktop/events/run_events.hpp"
#include "desktop/events/ticks.hpp"
#include "desktop/state/app_state.hpp"
#include "desktop/services/system/tray_state.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::desktop::events {
namespace {

using brindlecrest::testing::eventually;
using brindlecrest::testing::TempDir;
namespace rp = storage::run_payload;

struct RecordingSink final : ipc::EventSink {
  mutable std::mutex mu;
  std::vector<std::pair<std::string, std::string>> events;
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mu);
    events.emplace_back(std::string(event), std::move(payload));
  }
  std::vector<std::string> payloads(std::string_view name) const {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (const auto& [n, p] : events) {
      if (n == name) out.push_back(p);
    }
    return out;
  }
};

TEST(MetricsTick, FillsThePayloadFromTheAdmissionSnapshot) {
  grid::NodeMetrics m;
  m.ram_total_bytes = 100;
  m.ram_available_bytes = 130;  // a sample taken between two reads: never negative
  m.ram_p95_bytes = 7;
  m.active_browsers = 2;
  m.can_admit = false;
  const auto p = metrics_payload(m);
  EXPECT_EQ(p.ram_used_bytes, 0u);
  EXPECT_EQ(p.ram_p95_bytes, 7u);
  EXPECT_EQ(p.active_browsers_count, 2u);
  EXPECT_TRUE(p.is_admission_throttling);
}

TEST(Ticks, MetricsEveryTickLogLinesOnlyWhenTheyChange) {
  TempDir dir;
  auto created = AppState::create(dir.path());
  ASSERT_TRUE(created) << created.error();
  auto state = *created;
  state->services().profiles->set_running("a", {"a", dto::SessionMode::Chrome, {}, 0});
  state->services().profiles->set_running("b", {"b", dto::SessionMode::Chrome, {}, 0});
  state->services().profiles->set_running("c", {"c", dto::SessionMode::Light, {}, 0});
  core::async::Runtime runtime({.worker_threads = 2, .blocking_threads = 2});
  auto sink = std::make_shared<RecordingSink>();
  const auto period = std::chrono::milliseconds(10);
  auto metrics = runtime.spawn(metrics_tick(TickDeps::from(state->services()), sink, period));
  auto logs = runtime.spawn(log_tick(TickDeps::from(state->services()), sink, period));

  ASSERT_TRUE(eventually([&] { return sink->payloads("system-metrics-tick").size() >= 3; }));
  const auto first = sink->payloads("system-metrics-tick")[0];
  EXPECT_NE(first.find("\"active_browsers_count\":2,\"active_light_workers_count\":1"), std::string::npos) << first;
  EXPECT_TRUE(sink->payloads("system-log-tick").empty());

  std::filesystem::create_directories(dir / "logs");
  { std::ofstream(dir / "logs" / "app.log") << "one\r\ntwo\n"; }
  ASSERT_TRUE(eventually([&] { return sink->payloads("system-log-tick").size() == 1; }));
  EXPECT_EQ(sink->payloads("system-log-tick")[0], R"(["one","two"])");

  // The file is rewritten with the same lines: nothing is sent while later ticks pass.
  { std::ofstream(dir / "logs" / "app.log") << "one\ntwo\n"; }
  auto seen = sink->payloads("system-metrics-tick").size();
  ASSERT_TRUE(eventually([&] { return sink->payloads("system-metrics-tick").size() >= seen + 5; }));
  EXPECT_EQ(sink->payloads("system-log-tick").size(), 1u);

  { std::ofstream(dir / "logs" / "app.log", std::ios::app) << "three\n"; }
  ASSERT_TRUE(eventually([&] { return sink->payloads("system-log-tick").size() == 2; }));
  EXPECT_EQ(sink->payloads("system-log-tick")[1], R"(["one","two","three"])");

  state->shutdown().stopping.cancel();
  EXPECT_TRUE(metrics.join_blocking());
  EXPECT_TRUE(logs.join_blocking());
}

storage::RunEvent run_event(storage::RunEventPayload::Variant payload, std::string run = "r1") {
  storage::RunEvent e;
  e.run_id = std::move(run);
  e.workflow_id = "w1";
  e.profile_id = "p1";
  e.sequence = 3;
  e.timestamp = "2026-01-01T00:00:00Z";
  e.payload.value = std::move(payload);
  return e;
}

TEST(RunEvents, EachKindLeadsToItsStatusTelemetryAndTrayIssue) {
  TempDir dir;
  auto created = AppState::create(dir.path());
  ASSERT_TRUE(created) << created.error();
  auto state = *created;
  ASSERT_TRUE(state->services().telemetry->set_consent(false, true));
  auto sink = std::make_shared<RecordingSink>();
  std::vector<std::string> diagnosed;
  auto out = RunEventOutputs::from(state->services(), sink, state->run_profiles(),
                                   [&](const std::string& run) { diagnosed.push_back(run); });

  struct Case {
    storage::RunEventPayload::Variant payload;
    std::string status;  // empty: no status change
    std::string telemetry;
    bool issue;
  } const cases[] = {
      {rp::RunCompleted{0, 5},
       R"({"run_id":"r1","workflow_id":"w1","profile_id":"p1","status":"Completed","step_index":0,"total_steps":0})",
       R"({"event":"workflow_run_finished","outcome":"succeeded","steps":"zero"})", false},
      {rp::RunCompleted{12, 5},
       R"({"run_id":"r1","workflow_id":"w1","profile_id":"p1","status":"Completed","step_index":12,"total_steps":12})",
       R"({"event":"workflow_run_finished","outcome":"succeeded","steps":"from11_to50"})", false},
      {rp::RunFailed{"timeout", 5},
       R"({"run_id":"r1","workflow_id":"w1","profile_id":"p1","status":"Failed","error":"timeout"})",
       R"({"event":"workflow_run_finished","outcome":"failed","steps":"zero"})", true},
      {rp::RunCanceled{"user"},
       R"({"run_id":"r1","workflow_id":"w1","profile_id":"p1","status":"Cancelled","error":"user"})", "", false},
      {rp::StepStarted{"s", "click"}, "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    sink->events.clear();
    diagnosed.clear();
    const auto queued_before = state->services().telemetry->pending(1)->total;
    const auto issues_before = state->tray_state()->issues_snapshot().size();
    handle_run_event(run_event(c.payload), out);

    const auto runs = sink->payloads("workflow:run-event");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(runs[0].starts_with(R"({"run_id":"r1","workflow_id":"w1","profile_id":"p1","sequence":3,)")) << runs[0];
    const auto statuses = sink->payloads("workflow:status-changed");
    if (c.status.empty()) {
      EXPECT_TRUE(statuses.empty());
    } else {
      ASSERT_EQ(statuses.size(), 1u);
      EXPECT_EQ(statuses[0], c.status);
    }
    auto pending = state->services().telemetry->pending(1);
    if (c.telemetry.empty()) {
      EXPECT_EQ(pending->total, queued_before);
    } else {
      ASSERT_EQ(pending->total, queued_before + 1);
      EXPECT_EQ(core::json::write_text(pending->events[0].event), c.telemetry);
    }
    EXPECT_EQ(state->tray_state()->issues_snapshot().size(), issues_before + (c.issue ? 1 : 0));
    EXPECT_EQ(diagnosed.size(), c.issue ? 1u : 0u);
  }
  EXPECT_EQ(state->tray_state()->issues_snapshot().back().detail, "timeout");
  EXPECT_EQ(state->services().run_profiles->get("r1"), "p1");
}

TEST(RunEvents, TheRunProfileMapIsBoundedAndLagsAreLogged) {
  auto sink = std::make_shared<RecordingSink>();
  auto run_profiles = std::make_shared<core::ShardedMap<std::string, std::string>>();
  for (int i = 0; i < 2000; ++i) run_profiles->insert_or_assign("old" + std::to_string(i), "p");
  RunEventOutputs out{sink, nullptr, nullptr, run_profiles, {}};
  handle_run_event(run_event(rp::StepStarted{"s", "click"}, "fresh"), out);
  EXPECT_EQ(run_profiles->size(), 1u);

  core::async::Runtime runtime({.worker_threads = 2, .blocking_threads = 1});
  core::log::ScopedCapture logs(core::log::Level::kWarn, "brindlecrest_desktop::events");
  auto [tx, rx] = core::async::broadcast::channel<storage::RunEvent>(2);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(tx.send(run_event(rp::StepStarted{"s", "click"}, "r" + std::to_string(i))));
  auto forward = runtime.spawn(forward_run_events(std::move(rx), out));
  ASSERT_TRUE(eventually([&] { return sink->payloads("workflow:run-event").size() == 3; }));
  { auto gone = std::move(tx); }
  ASSERT_TRUE(forward.join_blocking());
  auto lagged = logs.find("Run events emitter lagged");
  ASSERT_EQ(lagged.size(), 1u);
  EXPECT_EQ(lagged[0].field("skipped"), "3");
}

}  // namespace
}  // namespace brindlecrest::desktop::events
