/*
 * Guards the tray's texts and unseen failures with one mutex and wakes the waiting side through
 * `changed`. Writers alter the state under the lock, release it and then signal; readers get
 * copies, so no caller holds a reference into guarded members. The free functions keep no state
 * and turn names, flags and drained issues into decisions and payloads.
 */
#include "desktop/tray/tray_state.hpp"

#include <algorithm>
#include <limits>
#include <set>

namespace brindlecrest::desktop::tray {

void TrayState::set_labels(TrayLabels labels) {
  {
    std::lock_guard lock(mu_);
    labels_ = std::move(labels);
  }
  changed.notify_one();
}

TrayLabels TrayState::labels_snapshot() const {
  std::lock_guard lock(mu_);
  return labels_;
}

void TrayState::record_issue(TrayIssue issue) {
  {
    std::lock_guard lock(mu_);
    // No signal on this path: the queue stays as it was, so the tray has nothing new to show.
    if (main_window_attended_) return;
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
      // Moving leaves moved-from issues behind in the queue, so the clear has to follow before the
      // lock is released.
      drained.assign(std::make_move_iterator(issues_.begin()), std::make_move_iterator(issues_.end()));
      issues_.clear();
    }
  }
  if (!drained.empty()) changed.notify_one();
  return drained;
}

// A name in both lists counts once: running {a, b} with starting {b, c} gives 2 + 1 = 3. The set
// holds views into `running`, which outlives it.
std::uint64_t running_count(const std::vector<std::string>& running, const std::vector<std::string>& starting) {
  const std::set<std::string_view> sessions(running.begin(), running.end());
  return running.size() +
         static_cast<std::uint64_t>(std::count_if(starting.begin(), starting.end(),
                                                  [&](const std::string& p) { return !sessions.contains(p); }));
}

bool close_to_tray(std::string_view label, bool tray_available, bool shutting_down, std::optional<bool> setting) {
  if (label != "main" || !tray_available || shutting_down) return false;
  return setting.value_or(true);
}

std::optional<dto::TrayIssuesSeenEvent> issues_seen(const std::vector<TrayIssue>& drained) {
  if (drained.empty()) return std::nullopt;
  // The queue is drained oldest first, so the back is the newest issue; the return above ensures
  // there is one.
  const auto& newest = drained.back();
  dto::TrayIssuesSeenEvent event;
  event.count =
      static_cast<std::uint32_t>(std::min<std::size_t>(drained.size(), std::numeric_limits<std::uint32_t>::max()));
  event.latest_kind = newest.kind;
  event.latest_detail = truncate_label(newest.detail, kMaxLabelChars);
  event.target = dto::target_of(newest.kind);
  return event;
}

}  // namespace brindlecrest::desktop::tray
