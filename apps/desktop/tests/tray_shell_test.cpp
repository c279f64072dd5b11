/*
 * Tests how the tray is tied to the application: focus changes, window closes and menu clicks go
 * in, and events, exits and log lines come out. The `StateTest` base supplies `state`, `app` and
 * `runtime`, and `app` records the events and exit codes it is given. Attendance of the main
 * window links the tests: it decides whether a new issue is queued or dropped.
 */
#include "desktop/tray/tray_shell.hpp"

#include <gtest/gtest.h>

#include "core/async/runtime.hpp"
#include "core/log/capture.hpp"
#include "desktop/commands/runtime_commands.hpp"
#include "desktop/state/app_state.hpp"
#include "state_fixture.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::desktop::tray {
namespace {

class TrayShell : public desktop::testing::StateTest {
 protected:
  // Built afresh on each call from the fixture's state.
  TrayDeps deps() { return desktop::testing::tray_deps_of(state); }
};

TEST_F(TrayShell, FocusOnTheMainWindowMarksIssuesSeenOnce) {
  state->tray_state()->record_issue({TrayIssueKind::ProfileStartFailed, "first"});
  // 170 characters are over the limit, so the event below carries 159 of them and an ellipsis, 160
  // in all.
  state->tray_state()->record_issue({TrayIssueKind::WorkflowRunFailed, std::string(170, 'x')});
  emit_issues_seen(deps(), *app, "inspector", true);  // another window: nothing
  EXPECT_TRUE(app->events().empty());
  emit_issues_seen(deps(), *app, "main", true);
  // The focus has to be lost in between so that the next call is a real return to the window. It
  // emits nothing because the first focus already drained the queue.
  emit_issues_seen(deps(), *app, "main", false);
  emit_issues_seen(deps(), *app, "main", true);  // nothing new since
  const std::string detail = std::string(159, 'x') + "\u2026";
  // Two issues make one event: the count covers both, while kind, detail and target come from the
  // later one.
  EXPECT_EQ(
      app->events(),
      (std::vector<std::string>{R"(tray:issues-seen {"count":2,"latest_kind":"workflow_run_failed","latest_detail":")" +
                                detail + R"(","target":"runs"})"}));
  // While it is looked at, new failures are not queued.
  state->tray_state()->record_issue({TrayIssueKind::WorkflowRunFailed, "seen at once"});
  EXPECT_TRUE(state->tray_state()->issues_snapshot().empty());
}

TEST_F(TrayShell, ClosingHidesOnlyWhileTheTrayExistsAndMakesTheWindowUnattended) {
  EXPECT_FALSE(hide_on_close(deps(), "main")) << "no tray: the close ends the application";
  state->tray_state()->available = true;
  (void)state->tray_state()->set_main_window_attended(true);
  EXPECT_TRUE(hide_on_close(deps(), "main"));
  state->tray_state()->record_issue({TrayIssueKind::WorkflowRunFailed, "while hidden"});
  // The window was attended before, when this issue would have been dropped. That it is queued
  // shows that hiding cleared the attendance.
  EXPECT_EQ(state->tray_state()->issues_snapshot().size(), 1u);
  state->shutdown().stopping.cancel();
  // Once shutdown has begun the close must go through, even with a tray present.
  EXPECT_FALSE(hide_on_close(deps(), "main"));
}

TEST_F(TrayShell, MenuHandlersNavigateQuitWithZeroAndStopAllInTheBackground) {
  core::log::ScopedCapture logs(core::log::Level::kInfo, "brindlecrest_desktop::tray");
  int shown = 0;
  // The last callback holds its own copies of `state` and `app`, since it runs in the background
  // after the click has returned.
  auto handlers = menu_handlers(runtime, deps(), app, [&] { ++shown; }, [state = state, app = app] {
    return state->services().runtime_service->stop_all_for_shutdown(app.get());
  });
  on_menu_event(deps(), "tray:view:profiles:summary", handlers);
  on_menu_event(deps(), "tray:quit", handlers);
  // Only the view item shows the window; quitting does not.
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(app->events(), (std::vector<std::string>{R"(tray:navigate {"target":"profiles"})"}));
  EXPECT_EQ(app->exits(), (std::vector<int>{0}));

  on_menu_event(deps(), "tray:stop_all", handlers);
  // The click returns before the work is done, so the test waits for the log line. The count is 0
  // because no profile was started.
  ASSERT_TRUE(
      brindlecrest::testing::eventually([&] { return !logs.find("Stopped all profiles from the tray menu").empty(); }));
  EXPECT_EQ(logs.find("Stopped all profiles from the tray menu")[0].field("stopped"), "0");
}

}  // namespace
}  // namespace brindlecrest::desktop::tray
