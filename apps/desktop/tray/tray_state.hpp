#pragma once

// The tray's shared state: its texts, the failures the user has not seen yet, and whether the
// user is looking at the main window. Every task records into it; the tray shows it.

#include <atomic>
#include <deque>
#include <mutex>
#include <string_view>
#include <vector>

#include "core/async/notify.hpp"
#include "desktop/dto/event_payloads.hpp"
#include "desktop/tray/tray_view.hpp"

namespace brindlecrest::desktop::tray {

inline constexpr std::size_t kIssueCapacity = 50;

class TrayState {
 public:
  void set_labels(TrayLabels labels);
  TrayLabels labels_snapshot() const;
  // Dropped while the main window is attended; beyond 50 the oldest goes.
  void record_issue(TrayIssue issue);
  std::vector<TrayIssue> issues_snapshot() const;
  // Gaining attention drains and answers the queue (oldest first); losing it keeps the queue.
  std::vector<TrayIssue> set_main_window_attended(bool attended);

  // Signalled after every change the tray must show; a signal nobody waits for is kept.
  core::async::Notify changed;
  // Set once the tray icon exists; without it closing the main window ends the application.
  std::atomic<bool> available{false};

 private:
  mutable std::mutex mu_;
  TrayLabels labels_ = default_labels();
  std::deque<TrayIssue> issues_;
  bool main_window_attended_ = false;
};

// How many profiles run or are starting: running sessions plus starting profiles without one.
std::uint64_t running_count(const std::vector<std::string>& running, const std::vector<std::string>& starting);

// Whether closing the window labelled `label` hides it to the tray. `setting` is the stored
// close_to_tray choice, or none when the settings could not be read (the default applies).
bool close_to_tray(std::string_view label, bool tray_available, bool shutting_down, std::optional<bool> setting);

// The "tray:issues-seen" payload for the issues drained when the main window came back, or
// none when none was waiting.
std::optional<dto::TrayIssuesSeenEvent> issues_seen(const std::vector<TrayIssue>& drained);

}  // namespace brindlecrest::desktop::tray
