/*
 * Holds what the tray shows behind one mutex. Writers change the labels or the issue queue under
 * the lock and signal `changed` after releasing it, so a woken reader does not run straight into a
 * held lock. Readers take copies through the snapshot methods, so nothing they hold refers to
 * guarded data.
 */
#include "desktop/services/system/tray_state.hpp"

#include <iterator>

namespace brindlecrest::desktop::services {

dto::TrayLabels default_labels() {
  return dto::TrayLabels{
      .open = "Open Brindlecrest",
      .status_idle = "No profiles running",
      .status_running = "Profiles running: {{count}}",
      .issues_summary = "Issues to review: {{count}}",
      .issue_workflow_failed = "Workflow failed: {{detail}}",
      .issue_profile_start_failed = "Profile failed to start: {{detail}}",
      .stop_all = "Stop all profiles",
      .quit = "Quit Brindlecrest",
      .quit_running = "Quit and stop running profiles ({{count}})",
  };
}

void TrayState::set_labels(dto::TrayLabels labels) {
  {
    std::lock_guard lock(mu_);
    labels_ = std::move(labels);
  }
  changed.notify_one();
}

dto::TrayLabels TrayState::labels_snapshot() const {
  std::lock_guard lock(mu_);
  return labels_;
}

void TrayState::record_issue(TrayIssue issue) {
  {
    std::lock_guard lock(mu_);
    if (main_window_attended_) return;
    // Trimming before the push keeps the queue at 50 at most: with 50 held, issue 1 goes and issue
    // 51 becomes the last.
    if (issues_.size() >= kIssueCapacity) issues_.pop_front();
    issues_.push_back(std::move(issue));
  }
  changed.notify_one();
}

std::vector<TrayIssue> TrayState::issues_snapshot() const {
  std::lock_guard lock(mu_);
  return {issues_.begin(), issues_.end()};
}

std::vector<TrayIssue> TrayState::set_main_window_attended(bool attended) {
  std::vector<TrayIssue> drained;
  {
    std::lock_guard lock(mu_);
    main_window_attended_ = attended;
    if (attended) {
      drained.assign(std::make_move_iterator(issues_.begin()), std::make_move_iterator(issues_.end()));
      issues_.clear();
    }
  }
  // Losing attention, or gaining it with an empty queue, leaves the shown issues as they were, so
  // no signal is sent.
  if (!drained.empty()) changed.notify_one();
  return drained;
}

}  // namespace brindlecrest::desktop::services
