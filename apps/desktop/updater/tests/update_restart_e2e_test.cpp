// An update restart as the front end drives it: inventory, restore file, preparation, the
// updater's install ending the process, and the next start taking the state back and reopening
// the profiles. The updater and the process manager are stand-ins; the files are real.

#include <gtest/gtest.h>

#include "desktop/updater/update_restart.hpp"
#include "desktop/updater/update_restore.hpp"
#include "desktop/updater/updater.hpp"
#include "fake_work_support.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::desktop::updater {
namespace {

namespace fs = std::filesystem;
using testing::run;

// The window shell's updater: installing ends the running application, or fails.
class FakeUpdater {
 public:
  std::optional<UpdateError> install_failure;
  int installs = 0;
  core::Result<void, UpdateError> install() {
    ++installs;
    if (install_failure) return core::Err(*install_failure);
    return core::Ok;
  }
};

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// What the front end builds from the inventory before it restarts.
dto::UpdateRestorePayload snapshot(const std::vector<dto::UpdateRestartProfile>& inventory) {
  dto::UpdateRestorePayload p;
  p.schema_version = 1;
  p.created_at_ms = now_ms();
  p.target_version = "2.0.0";
  p.active_nav = "profiles";
  p.sub_view_json = "{}";
  p.agent_composer_text = "draft to the agent";
  for (const auto& entry : inventory) {
    p.reopen_profile_ids.push_back(entry.profile_id);
    p.reopen_profile_modes[entry.profile_id] = entry.mode == dto::UpdateRestartProfileMode::Light ? "light" : "chrome";
  }
  return p;
}

// The front end's reopening: each profile in its mode.
void reopen(testing::FakeProfileRunner& runner, const dto::UpdateRestorePayload& p,
            const std::vector<dto::ProfileStopOutcome>& outcomes = {}) {
  for (const auto& id : p.reopen_profile_ids) {
    const bool failed = std::any_of(outcomes.begin(), outcomes.end(),
                                    [&](const dto::ProfileStopOutcome& o) { return o.profile_id == id && o.error; });
    if (failed) continue;
    const auto mode = p.reopen_profile_modes.find(id);
    runner.start(id, mode != p.reopen_profile_modes.end() && mode->second == "light" ? "light" : "chrome");
  }
}

class UpdateRestartE2E : public ::testing::Test {
 protected:
  brindlecrest::testing::TempDir tmp;
  fs::path restore = restore_file_path(tmp / "data");
  testing::FakeProfileRunner runner;
  testing::FakeLiveWork work;
  FakeUpdater updater;

  void SetUp() override {
    runner.live = {{"p-chrome", "chrome"}, {"p-light", "light"}};
    runner.managed = {"p-held"};
    runner.names = {{"p-chrome", "Shop"}, {"p-light", "Mail"}};
    work.recordings = {{"p-chrome", testing::recorded("p-chrome", 4)}};
    work.runs = {"run-1"};
  }

  // The front end's restart up to the install: inventory, restore file, preparation.
  std::pair<dto::UpdateRestorePayload, dto::UpdateRestartReport> prepare() {
    auto inventory = run(get_update_restart_inventory(runner));
    EXPECT_TRUE(inventory);
    auto payload = snapshot(inventory.value_or(std::vector<dto::UpdateRestartProfile>{}));
    EXPECT_TRUE(write_restore_state(restore, payload, now_ms()));
    auto report = run(prepare_update_restart(work, runner, restore));
    EXPECT_TRUE(report);
    return {std::move(payload), report.value_or(dto::UpdateRestartReport{})};
  }
};

TEST_F(UpdateRestartE2E, TheRunningProfilesComeBackInTheirModesAfterTheRestart) {
  const std::map<std::string, std::string> before = {
      {"p-chrome", "chrome"}, {"p-held", "chrome"}, {"p-light", "light"}};

  const auto [payload, report] = prepare();
  ASSERT_EQ(report.stopped_profiles.size(), 3u);
  EXPECT_TRUE(runner.live.empty() && runner.managed.empty());
  EXPECT_TRUE(work.runs.empty());
  ASSERT_EQ(work.kept.size(), 1u) << "the recording in progress is kept";
  ASSERT_TRUE(updater.install());

  // The next start: a new process manager, the same data folder.
  testing::FakeProfileRunner next;
  auto taken = take_restore_state(restore, now_ms());
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->agent_composer_text, "draft to the agent");
  reopen(next, *taken);
  EXPECT_EQ(next.live, before);
  EXPECT_EQ(take_restore_state(restore, now_ms()), std::nullopt) << "taken exactly once";
}

TEST_F(UpdateRestartE2E, AProfileThatCannotBeSavedCallsTheUpdateOffAndTheOthersReopen) {
  runner.fail_to_stop = {"p-light"};
  const auto [payload, report] = prepare();
  EXPECT_FALSE(fs::exists(restore)) << "nothing reopens from a restart that did not happen";

  // The front end does not install; it reopens the profiles that stopped cleanly.
  reopen(runner, payload, report.stopped_profiles);
  EXPECT_EQ(updater.installs, 0);
  EXPECT_EQ(runner.live,
            (std::map<std::string, std::string>{{"p-chrome", "chrome"}, {"p-held", "chrome"}, {"p-light", "light"}}));
}

TEST_F(UpdateRestartE2E, AFailedInstallLeavesNoRestoreFileForTheNextStart) {
  const auto [payload, report] = prepare();
  updater.install_failure = UpdateError{UpdateError::Kind::Signature, "signature mismatch"};
  ASSERT_FALSE(updater.install());
  ASSERT_TRUE(delete_restore_state(restore));
  reopen(runner, payload, report.stopped_profiles);
  EXPECT_EQ(runner.live.size(), 3u);
  EXPECT_EQ(take_restore_state(restore, now_ms()), std::nullopt);
}

}  // namespace
}  // namespace brindlecrest::desktop::updater
