#pragma once

// The tray's shared state: its texts, the failures the user has not seen yet, and whether the
// user is looking at the main window. Every task records into it; the tray shows it.

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "core/async/notify.hpp"
#include "desktop/dto/tray_records.hpp"

namespace brindlecrest::desktop::services {

struct TrayIssue {
  dto::TrayIssueKind kind = dto::TrayIssueKind::WorkflowRunFailed;
  std::string detail;  // as the producer gave it; shortened only when shown
  friend bool operator==(const TrayIssue&, const TrayIssue&) = default;
};

// The tray's texts in English, until the front end sends its own.
dto::TrayLabels default_labels();

inline constexpr std::size_t kIssueCapacity = 50;

class TrayState {
 public:
  void set_labels(dto::TrayLabels labels);
  dto::TrayLabels labels_snapshot() const;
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
  dto::TrayLabels labels_ = default_labels();
  std::deque<TrayIssue> issues_;
  bool main_window_attended_ = false;
};

}  // namespace brindlecrest::desktop::services
