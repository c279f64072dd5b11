/*
 * Tests the tray's rules without a window, database or runtime. `TrayState` queues issues while
 * the main window is unattended and hands them all over when it becomes attended; `issues_seen`
 * then sums them up for the interface. The close rule and the running count are plain functions of
 * their arguments.
 */
#include "desktop/tray/tray_rules.hpp"

#include <gtest/gtest.h>

namespace brindlecrest::desktop::tray {
namespace {

TEST(TrayState, QueuesIssuesUntilTheMainWindowIsAttended) {
  TrayState tray;
  for (int i = 0; i < 52; ++i) tray.record_issue({TrayIssueKind::WorkflowRunFailed, "run " + std::to_string(i)});
  auto queued = tray.issues_snapshot();
  // 52 issues against a limit of 50: "run 0" and "run 1" fall out, so "run 2" is the oldest left.
  ASSERT_EQ(queued.size(), 50u);
  EXPECT_EQ(queued.front().detail, "run 2");

  tray.record_issue({TrayIssueKind::ProfileStartFailed, std::string(200, 'x') + "\n"});
  auto drained = tray.set_main_window_attended(true);
  // Still 50, because the profile issue pushed out one more old entry.
  EXPECT_EQ(drained.size(), 50u);
  auto seen = issues_seen(drained);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->count, 50u);
  // The summary takes its kind, page and detail from the newest issue, although the 49 others are
  // workflow runs.
  EXPECT_EQ(seen->latest_kind, TrayIssueKind::ProfileStartFailed);
  EXPECT_EQ(seen->target, TrayNavTarget::Profiles);
  EXPECT_EQ(seen->latest_detail, std::string(159, 'x') + "\u2026");

  // While attended, issues are dropped; losing the focus keeps the (empty) queue.
  tray.record_issue({TrayIssueKind::WorkflowRunFailed, "unseen"});
  EXPECT_TRUE(tray.issues_snapshot().empty());
  EXPECT_TRUE(tray.set_main_window_attended(false).empty());
  tray.record_issue({TrayIssueKind::WorkflowRunFailed, "later"});
  EXPECT_EQ(tray.issues_snapshot().size(), 1u);
  // An empty queue gives no summary rather than one with a count of 0.
  EXPECT_FALSE(issues_seen({}));
}

TEST(TrayState, CloseToTrayAndRunningCount) {
  struct Case {
    std::string_view label;
    bool available, shutting_down;
    // An unset value counts as on, as the third case shows.
    std::optional<bool> setting;
    bool expected;
  } const cases[] = {
      {"main", true, false, true, true},         {"main", true, false, false, false},
      {"main", true, false, std::nullopt, true}, {"main", false, false, true, false},
      {"main", true, true, true, false},         {"other", true, false, true, false},
  };
  for (const auto& c : cases) EXPECT_EQ(close_to_tray(c.label, c.available, c.shutting_down, c.setting), c.expected);
  // The two lists are joined as sets: "b" is in both and counts once, leaving a, b and c.
  EXPECT_EQ(running_count({"a", "b"}, {"b", "c"}), 3u);
}

}  // namespace
}  // namespace brindlecrest::desktop::tray
