#include "desktop/state/app_state.hpp"
#include "desktop/services/macros/macro_playback.hpp"
#include "desktop/services/macros/macro_recording.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/async/runtime.hpp"
#include "core/log/capture.hpp"
#include "desktop/commands/helpers.hpp"
#include "desktop/events/diagnosis.hpp"
#include "desktop/ipc/error_map.hpp"
#include "storage/profile_repo.hpp"
#include "storage/settings_repo.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::desktop {
namespace {

using brindlecrest::testing::TempDir;

void write(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string sequence_json(std::string_view id, std::string_view name) {
  return R"({"id":")" + std::string(id) + R"(","name":")" + std::string(name) +
         R"(","profile_id":"p","actions":[],"created_at":1,"updated_at":2})";
}

std::shared_ptr<AppState> make_state(const TempDir& dir) {
  auto state = AppState::create(dir.path());
  EXPECT_TRUE(state) << (state ? "" : state.error().display());
  return state ? *state : nullptr;
}

TEST(AppState, BuildsTheDataLayoutOnAFreshFolder) {
  TempDir dir;
  auto state = make_state(dir);
  ASSERT_TRUE(state);
  for (const char* entry : {"brindlecrest.db", "cas", "ssh", "artifacts"}) {
    EXPECT_TRUE(std::filesystem::exists(dir / entry)) << entry;
  }
  EXPECT_TRUE(state->services().macro_recordings->library()->list(std::nullopt).empty());
  EXPECT_EQ(state->services().paths.root(), dir.path());
}

TEST(AppState, AdmissionReadsTheSavedLimitAtEachStartAndOrphansAreSweptUnderStaging) {
  TempDir dir;
  auto state = make_state(dir);
  ASSERT_TRUE(state && state->services().process_manager && state->services().admission);
  const auto root = state->services().process_manager->orphan_sweep_root();
  ASSERT_TRUE(root);
  EXPECT_EQ(root->path, std::filesystem::absolute(dir / "staging"));
  EXPECT_FALSE(state->is_profile_running("p"));

  // A limit saved after the state was built applies to the next start.
  storage::SettingsRepository settings(state->services().db);
  auto saved = settings.load_app_settings();
  ASSERT_TRUE(saved);
  saved->max_active_browsers = 2;
  ASSERT_TRUE(settings.save_app_settings(*saved));
  std::lock_guard lock(state->services().admission->mu);
  const auto decision = state->services().admission->controller.check_spawn(2);
  EXPECT_EQ(decision.kind, grid::AdmissionDecision::Kind::Denied);
  EXPECT_EQ(decision.denied.reason, grid::AdmissionDenialReason::MaximumBrowsers);
  EXPECT_EQ(decision.denied.max_active_browsers, 2u);
}

TEST(AppState, FailsWithTheCauseWhenTheFolderCannotHoldItsFiles) {
  TempDir dir;
  write(dir / "file", "x");
  // A data root below a regular file cannot be created, whoever runs the test.
  auto state = AppState::create(dir / "file" / "data");
  ASSERT_FALSE(state);
  EXPECT_FALSE(state.error().display().empty());
}

TEST(AppState, TheSavedMacrosAreReadAtStartFromJsonFilesOnlyAndTheUnreadableAreSkipped) {
  TempDir dir;
  write(dir / "macros" / "a.json", sequence_json("m-a", "A"));
  write(dir / "macros" / "b.JSON", sequence_json("m-b", "B"));
  write(dir / "macros" / "c.txt", sequence_json("m-c", "C"));
  write(dir / "macros" / "d.json", "{ not json");
  core::log::ScopedCapture capture(core::log::Level::kWarn);
  auto state = make_state(dir);
  ASSERT_TRUE(state);
  const auto listed = state->services().macro_recordings->library()->list(std::nullopt);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, "m-a");
  const auto warnings = capture.find("Failed to parse macro sequence file at startup");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].field("path"), (dir / "macros" / "d.json").string());
}

TEST(AppState, KeepsOnlyTheBackgroundTasksThatStillRun) {
  TempDir dir;
  auto state = make_state(dir);
  ASSERT_TRUE(state);
  core::async::Runtime runtime({.worker_threads = 2, .blocking_threads = 1});
  core::async::CancellationToken release;
  auto running = runtime.spawn_fn([release]() -> boost::asio::awaitable<void> { co_await release.cancelled(); });
  auto done = runtime.spawn_fn([]() -> boost::asio::awaitable<void> { co_return; });
  ASSERT_TRUE(done.join_blocking());

  state->register_background_task(done.abort_handle());
  EXPECT_EQ(state->background_task_count(), 0u);
  state->register_background_task(running.abort_handle());
  EXPECT_EQ(state->background_task_count(), 1u);
  release.cancel();
  ASSERT_TRUE(running.join_blocking());
  // The finished one goes when the next task comes.
  auto later = runtime.spawn_fn(
      []() -> boost::asio::awaitable<void> { co_await core::async::sleep_for(std::chrono::hours(1)); });
  state->register_background_task(later.abort_handle());
  EXPECT_EQ(state->background_task_count(), 1u);
  state->abort_background_work();
  EXPECT_FALSE(later.join_blocking());
  EXPECT_EQ(state->background_task_count(), 0u);
}

TEST(SharedHelpers, AProfileIsRunningByItsSessionOrConnection) {
  TempDir dir;
  auto state = make_state(dir);
  ASSERT_TRUE(state);
  storage::ProfileRecord profile;
  profile.id = "p1";
  profile.name = "Shop account";
  profile.custom_fields = {{"city", "Hanoi"}};
  ASSERT_TRUE(storage::ProfileRepository(state->services().db).save_profile(profile));

  EXPECT_TRUE(commands::require_profile_running(state->services().db, state->services().is_running, "   "));
  auto stopped = commands::require_profile_running(state->services().db, state->services().is_running, "p1");
  ASSERT_FALSE(stopped);
  EXPECT_EQ(
      ipc::from_profile_not_running(stopped.error()).to_json(),
      R"({"code":"Conflict","details":"Profile 'Shop account' is not running. Please launch the profile before executing workflow."})");
  EXPECT_EQ(commands::require_profile_running(state->services().db, state->services().is_running, "gone").error().display(),
            "Profile 'gone' is not running. Please launch the profile before executing workflow.");

  state->services().profiles->set_running("p1", dto::ActiveSessionInfo{});
  EXPECT_TRUE(state->is_profile_running("p1"));
  EXPECT_TRUE(commands::require_profile_running(state->services().db, state->services().is_running, "p1"));
  state->services().profiles->set_connection("p2", BrowserConnection{});
  EXPECT_TRUE(state->is_profile_running("p2"));
  EXPECT_FALSE(state->is_profile_running(" p2"));

  const auto vars = services::profile_template_variables(state->services().db, "p1");
  EXPECT_EQ(vars, (browser::macro::TemplateVariables{{"city", "Hanoi"}, {"profile.city", "Hanoi"}}));
  EXPECT_TRUE(services::profile_template_variables(state->services().db, "gone").empty());
}

TEST(SharedHelpers, AutomaticDiagnosisIsOnOnlyWhenSwitchedOn) {
  TempDir dir;
  auto state = make_state(dir);
  ASSERT_TRUE(state);
  EXPECT_EQ(events::ai_auto_diagnose_enabled(state->services().db).value(), false);
  for (auto [stored, expected] : {std::pair{"false", false}, {"0", false}, {"\"true\"", false}, {"true", true}}) {
    ASSERT_TRUE(storage::SettingsRepository(state->services().db).put_app_setting("ai_auto_diagnose", stored));
    EXPECT_EQ(events::ai_auto_diagnose_enabled(state->services().db).value(), expected) << stored;
  }
}

}  // namespace
}  // namespace brindlecrest::desktop
