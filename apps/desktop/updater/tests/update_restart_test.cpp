#include "desktop/updater/update_restart.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/json/record.hpp"
#include "core/log/capture.hpp"
#include "desktop/updater/update_restore.hpp"
#include "fake_work_support.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::desktop::updater {
namespace {

namespace fs = std::filesystem;
using testing::run;
using Mode = dto::UpdateRestartProfileMode;

std::string json(const std::vector<dto::UpdateRestartProfile>& v) { return core::json::write_text(v); }

TEST(UpdateInventory, ListsEachOpenProfileOnceInByteOrderWithItsReopenMode) {
  const auto got = build_inventory({{"b", "light"}, {"a", std::nullopt}, {"Z", "light"}},  // starting
                                   {{"b", "chrome"}, {"ab", "light"}},                     // live
                                   {"abc", "a", "b"},  // held by the process manager
                                   {{"a", "Alpha"}, {"ab", "Alpha Beta"}, {"Z", "Zed"}, {"unused", "x"}});
  EXPECT_EQ(json(got), R"([{"profile_id":"Z","profile_name":"Zed","mode":"light"},)"
                       R"({"profile_id":"a","profile_name":"Alpha","mode":"chrome"},)"
                       R"({"profile_id":"ab","profile_name":"Alpha Beta","mode":"light"},)"
                       R"({"profile_id":"abc","profile_name":"abc","mode":"chrome"},)"
                       R"({"profile_id":"b","profile_name":"b","mode":"chrome"}])");
  // Any mode text but "light" reopens in chrome mode.
  EXPECT_EQ(build_inventory({}, {{"x", "Light"}}, {}, {})[0].mode, Mode::Chrome);
}

TEST(UpdateInventory, ReadsNamesOnTheBlockingPoolAndPassesTheirFailureOnWithTheStoresCode) {
  testing::FakeProfileRunner runner;
  runner.live = {{"p1", "light"}};
  runner.names = {{"p1", "First"}};
  auto got = run(get_update_restart_inventory(runner));
  ASSERT_TRUE(got);
  EXPECT_EQ(json(*got), R"([{"profile_id":"p1","profile_name":"First","mode":"light"}])");

  using SK = storage::StorageError::Kind;
  const struct {
    storage::StorageError error;
    dto::AppErrorDto expected;
  } cases[] = {
      {{SK::Database, "database is locked"}, dto::AppErrorDto::internal("Database error: database is locked")},
      {{SK::LeaseLost, "p1"}, dto::AppErrorDto::conflict(storage::StorageError(SK::LeaseLost, "p1").display())},
  };
  for (const auto& c : cases) {
    runner.names_error = c.error;
    auto failed = run(get_update_restart_inventory(runner));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), c.expected);
  }
}

class PrepareTest : public ::testing::Test {
 protected:
  brindlecrest::testing::TempDir tmp;
  fs::path restore = restore_file_path(tmp.path());
  testing::FakeLiveWork work;
  testing::FakeProfileRunner runner;

  void SetUp() override {
    runner.journal = &work.journal;
    fs::create_directories(restore.parent_path());
    std::ofstream(restore) << "{}";
  }
  core::Result<dto::UpdateRestartReport, dto::AppErrorDto> prepare() {
    return run(prepare_update_restart(work, runner, restore));
  }
};

TEST_F(PrepareTest, WithNothingRunningReportsNothingAndKeepsTheRestoreFile) {
  auto report = prepare();
  ASSERT_TRUE(report);
  EXPECT_EQ(core::json::write_text(*report), R"({"stopped_profiles":[],"cancelled_agent_sessions":0})");
  EXPECT_TRUE(fs::exists(restore));
}

TEST_F(PrepareTest, StopsTheWorkInOrderAndKeepsWhatWasRecorded) {
  work.runs = {"r1", "r2"};
  work.runs_that_refuse = {"r1"};
  work.recordings = {{"p1", testing::recorded("p1", 3)}, {"p2", testing::recorded("p2", 0)}};
  work.playbacks = 2;
  work.synchronizer_running = true;
  work.busy_agents = 2;
  runner.live = {{"p1", "chrome"}, {"p2", "light"}};

  auto report = prepare();
  ASSERT_TRUE(report);
  EXPECT_EQ(work.journal,
            (std::vector<std::string>{"cancel run r1", "cancel run r2", "finish recording p1", "keep rec-p1",
                                      "finish recording p2", "abort forwarders", "stop playbacks", "stop synchronizer",
                                      "cancel agents", "stop profiles"}));
  ASSERT_EQ(work.kept.size(), 1u) << "an empty recording is not kept";
  EXPECT_EQ(work.kept[0].actions.size(), 3u);
  EXPECT_EQ(core::json::write_text(*report),
            R"({"stopped_profiles":[{"profile_id":"p1","error":null},{"profile_id":"p2","error":null}],)"
            R"("cancelled_agent_sessions":2})");
  EXPECT_TRUE(fs::exists(restore));
}

TEST_F(PrepareTest, ARecordingThatCannotBeKeptDoesNotHoldTheRestartBack) {
  work.recordings = {{"p1", testing::recorded("p1", 1)}};
  work.keep_failure = app::MacroLibraryError(app::MacroLibraryError::Kind::Write, "disk full");
  runner.live = {{"p1", "chrome"}};
  core::log::ScopedCapture logs(core::log::Level::kWarn, "brindlecrest::commands::update_cmd");
  auto report = prepare();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->stopped_profiles.size(), 1u);
  auto warned = logs.find("Could not keep a recording across the update restart");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field("error"), work.keep_failure->display());
}

TEST_F(PrepareTest, AProfileThatCannotBeSavedDeletesTheRestoreFileAndStillReports) {
  runner.live = {{"p1", "chrome"}, {"p2", "chrome"}};
  runner.fail_to_stop = {"p2"};
  auto report = prepare();
  ASSERT_TRUE(report);
  ASSERT_EQ(report->stopped_profiles.size(), 2u);
  EXPECT_EQ(report->stopped_profiles[1].error, "Failed to save the session of p2");
  EXPECT_FALSE(fs::exists(restore));
}

TEST_F(PrepareTest, FailsWhenTheRestoreFileCannotBeDeletedAfterAFailedStop) {
  fs::remove(restore);
  fs::create_directories(restore / "in-the-way");
  runner.live = {{"p1", "chrome"}};
  runner.fail_to_stop = {"p1"};
  auto report = prepare();
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().code(), "Internal");
}

}  // namespace
}  // namespace brindlecrest::desktop::updater
