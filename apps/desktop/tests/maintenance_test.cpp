#include "desktop/events/maintenance.hpp"

#include <gtest/gtest.h>

#include "core/async/runtime.hpp"
#include "core/log/capture.hpp"
#include "desktop/state/app_state.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::desktop::events {
namespace {

using core::log::Level;
using Report = storage::cas::SnapshotMaintenanceReport;
using BatchResult = storage::Result<Report>;

const MaintenanceOptions kQuick{std::chrono::milliseconds(1), std::chrono::milliseconds(250),
                                std::chrono::milliseconds(1)};

struct Case {
  std::string name;
  std::vector<BatchResult> batches;
  std::size_t expected_calls;
  std::string expected_log;  // empty: nothing logged
  std::string moved, pruned;
};

TEST(SnapshotMaintenance, BatchesUntilDoneAndLogsOnlyWhatChanged) {
  const Case cases[] = {
      {"nothing to do", {Report{0, 0, true}}, 1, "", "", ""},
      {"three batches",
       {Report{2, 1, false}, Report{3, 0, false}, Report{1, 4, true}},
       3,
       "Snapshot store maintenance finished",
       "6",
       "4"},
      {"a failed batch",
       {Report{2, 0, false}, core::Err(storage::StorageError::make(storage::StorageError::Kind::Database, "disk I/O error")), Report{1, 0, true}},
       2,
       "Snapshot store maintenance failed; it is retried on the next start",
       "",
       ""},
  };
  core::async::Runtime runtime({.worker_threads = 2, .blocking_threads = 2});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core::log::ScopedCapture logs(Level::kInfo, "brindlecrest_desktop::events");
    auto calls = std::make_shared<std::atomic<std::size_t>>(0);
    MaintenanceBatch batch = [calls, batches = c.batches](std::chrono::milliseconds budget) {
      EXPECT_EQ(budget, std::chrono::milliseconds(250));
      return batches[(*calls)++];
    };
    core::async::CancellationToken stopping;
    ASSERT_TRUE(runtime.block_on(snapshot_maintenance_loop(batch, stopping, kQuick)));
    EXPECT_EQ(calls->load(), c.expected_calls);
    const auto events = logs.events();
    if (c.expected_log.empty()) {
      EXPECT_TRUE(events.empty());
      continue;
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message, c.expected_log);
    if (!c.moved.empty()) {
      EXPECT_EQ(events[0].field("manifests_moved"), c.moved);
      EXPECT_EQ(events[0].field("snapshots_pruned"), c.pruned);
    } else {
      EXPECT_EQ(events[0].field("error"), "Database error: disk I/O error");
    }
  }
}

TEST(SnapshotMaintenance, ShutdownBetweenBatchesEndsItQuietly) {
  core::async::Runtime runtime({.worker_threads = 2, .blocking_threads = 2});
  core::log::ScopedCapture logs(Level::kInfo, "brindlecrest_desktop::events");
  core::async::CancellationToken stopping;
  std::atomic<int> calls{0};
  MaintenanceBatch batch = [&](std::chrono::milliseconds) -> BatchResult {
    ++calls;
    stopping.cancel();
    return Report{5, 0, false};
  };
  ASSERT_TRUE(runtime.block_on(snapshot_maintenance_loop(batch, stopping, kQuick)));
  EXPECT_EQ(calls.load(), 1);
  EXPECT_TRUE(logs.events().empty());
}

TEST(ColdStartCleanup, SweepsAndLogsBothEnds) {
  brindlecrest::testing::TempDir dir;
  core::async::Runtime runtime({.worker_threads = 2, .blocking_threads = 2});
  auto created = AppState::create(dir.path());
  ASSERT_TRUE(created) << created.error();
  auto state = *created;
  core::log::ScopedCapture logs(Level::kInfo, "brindlecrest_desktop::events");
  auto task = startup_cleanup(MaintenanceDeps::from(
      state->services(), [&](const core::async::AbortHandle& handle) { state->register_background_task(handle); }));
  ASSERT_TRUE(brindlecrest::testing::eventually([&] { return task.is_finished(); }));
  EXPECT_TRUE(logs.contains(Level::kInfo, "Running cold startup zombie process cleanup"));
  EXPECT_TRUE(logs.contains(Level::kInfo, "Cold startup zombie process cleanup complete"));
}

}  // namespace
}  // namespace brindlecrest::desktop::events
