/*
 * Tests the part of the tray that acts: applying view changes to an icon, refreshing in a loop,
 * handling menu clicks and deciding whether a close hides the window. `FakeIcon` takes the place
 * of the system icon and counts the calls it gets. `update` compares two views and touches only
 * what differs; `refresh_loop` does so whenever it is signalled or its period ends. Apart from the
 * first, the tests run on an `AppState` in a temporary directory and reach it through
 * `tray_deps_of`.
 */
#include "desktop/tray/tray_runtime.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "core/async/runtime.hpp"
#include "desktop/state/app_state.hpp"
#include "desktop/tests/state_fixture.hpp"
#include "storage/settings_repo.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::desktop::tray {
namespace {

using desktop::testing::tray_deps_of;

// The loop calls the setters on a runtime thread while the test reads the tooltip, hence the mutex
// in each method.
struct FakeIcon final : TrayIcon {
  std::mutex mu;
  int images = 0, tooltips = 0, menus = 0;
  std::string tooltip;
  bool fail_image = false;
  core::Result<void, TrayError> set_image(const IconImage&) override {
    std::lock_guard lock(mu);
    // Counted before the failure is returned, so `images` holds attempts, not successes.
    ++images;
    if (fail_image) return core::Err(TrayError{TrayError::Kind::Other, "no image"});
    return core::Ok;
  }
  core::Result<void, TrayError> set_tooltip(const std::string& t) override {
    std::lock_guard lock(mu);
    ++tooltips;
    tooltip = t;
    return core::Ok;
  }
  core::Result<void, TrayError> set_menu(const std::vector<TrayMenuEntry>&) override {
    std::lock_guard lock(mu);
    ++menus;
    return core::Ok;
  }
  std::string tip() {
    std::lock_guard lock(mu);
    return tooltip;
  }
};

TEST(TrayUpdate, AppliesOnlyWhatChangedAndGoesOnAfterAFailure) {
  FakeIcon icon;
  icon.fail_image = true;
  const IconImage base{std::vector<std::uint8_t>(16 * 16 * 4, 255), 16, 16};
  const auto labels = default_labels();
  const auto idle = build_view(labels, {});
  // One running profile and no issues, which changes the icon state, the tooltip and the menu
  // against the idle view.
  const auto running = build_view(labels, {{}, 1});
  update(icon, base, idle, idle);
  // Equal views must cause no call at all.
  EXPECT_EQ(icon.images + icon.tooltips + icon.menus, 0);
  update(icon, base, idle, running);
  EXPECT_EQ(icon.images, 1);
  // The image failed just before, yet the tooltip and the menu are still applied.
  EXPECT_EQ(icon.tooltips, 1);
  EXPECT_EQ(icon.menus, 1);
  // Without a base image there is never a badge.
  update(icon, std::nullopt, running, idle);
  EXPECT_EQ(icon.images, 1);
}

TEST(TrayRefresh, ShowsChangesAtOnceAndRunningProfilesWithoutASignal) {
  brindlecrest::testing::TempDir dir;
  core::async::Runtime runtime({.worker_threads = 2, .blocking_threads = 1});
  auto created = AppState::create(dir.path());
  ASSERT_TRUE(created) << created.error();
  auto state = *created;
  const auto deps = tray_deps_of(state);
  auto icon = std::make_shared<FakeIcon>();
  // A long period: only the signal can bring the first change quickly.
  auto loop = runtime.spawn(refresh_loop(deps, icon, current_view(deps), std::nullopt, std::chrono::hours(1)));
  state->tray_state()->record_issue({TrayIssueKind::WorkflowRunFailed, "boom"});
  ASSERT_TRUE(
      brindlecrest::testing::eventually([&] { return icon->tip().find("Issues to review: 1") != std::string::npos; }));
  // Cancel first, then notify: with a period of an hour the loop has to be woken, and it must find
  // the token already cancelled when it wakes.
  state->shutdown().stopping.cancel();
  state->tray_state()->changed.notify_one();
  ASSERT_TRUE(loop.join_blocking());

  // The periodic pass picks up a profile that starts without any signal.
  auto again = deps;
  again.stopping = {};  // a token is never un-cancelled: the second loop stops on one of its own
  auto periodic =
      runtime.spawn(refresh_loop(again, icon, current_view(again), std::nullopt, std::chrono::milliseconds(10)));
  (void)state->services().profiles->begin_start("p1");
  // `begin_start` alone is enough for the profile to count as running, and the 10 ms period lets
  // the loop notice it without a notification.
  ASSERT_TRUE(
      brindlecrest::testing::eventually([&] { return icon->tip().find("Profiles running: 1") != std::string::npos; }));
  again.stopping.cancel();
  ASSERT_TRUE(periodic.join_blocking());
}

TEST(TrayMenu, ItemsDoWhatTheySay) {
  brindlecrest::testing::TempDir dir;
  auto created = AppState::create(dir.path());
  ASSERT_TRUE(created) << created.error();
  auto state = *created;
  std::vector<std::string> done;
  // The order is show, navigate, stop all and exit; each handler logs its call, so one list shows
  // both what ran and in which sequence.
  MenuHandlers handlers{[&] { done.push_back("show"); },
                        [&](TrayNavTarget t) { done.push_back(std::string("navigate ") + std::string(page_name(t))); },
                        [&] { done.push_back("stop all"); },
                        [&](int code) { done.push_back("exit " + std::to_string(code)); }};
  state->tray_state()->record_issue({TrayIssueKind::WorkflowRunFailed, "x"});
  // Six ids give five calls: the view item shows the window and then navigates, open, stop all and
  // quit make one call each, and the status line and the unknown page "x" do nothing.
  for (std::string_view id :
       {"tray:view:runs:0", "tray:open", "tray:stop_all", "tray:quit", "tray:status", "tray:view:x"}) {
    on_menu_event(tray_deps_of(state), id, handlers);
  }
  EXPECT_EQ(done, (std::vector<std::string>{"show", "navigate runs", "show", "stop all", "exit 0"}));
  // The issue recorded above has been cleared by the clicks.
  EXPECT_TRUE(state->tray_state()->issues_snapshot().empty());
}

TEST(TrayClose, HidesTheMainWindowOnlyWithATrayAndTheSettingOn) {
  brindlecrest::testing::TempDir dir;
  auto created = AppState::create(dir.path());
  ASSERT_TRUE(created) << created.error();
  auto state = *created;
  const auto deps = tray_deps_of(state);
  EXPECT_FALSE(read_close_to_tray_setting(deps, "main"));  // no tray yet
  state->tray_state()->available = true;
  // Nothing has been saved yet, so the default setting counts as on.
  EXPECT_TRUE(read_close_to_tray_setting(deps, "main"));
  // Windows other than "main" are not hidden, whatever the setting.
  EXPECT_FALSE(read_close_to_tray_setting(deps, "inspector"));
  auto settings = storage::SettingsRepository(state->services().db).load_app_settings();
  ASSERT_TRUE(settings);
  settings->behaviors.close_to_tray = false;
  ASSERT_TRUE(storage::SettingsRepository(state->services().db).save_app_settings(*settings));
  // `deps` was made before the save, so the setting has to be read at the time of the call.
  EXPECT_FALSE(read_close_to_tray_setting(deps, "main"));
}

}  // namespace
}  // namespace brindlecrest::desktop::tray
