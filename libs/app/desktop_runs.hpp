#pragma once

// What the tool server asks of the desktop that runs on its data folder: start a stored
// workflow on a profile, cancel a run the tool server started, or keep fencing a tab of the
// assistant's in a profile's browser (assistant_tabs.hpp) for as long as it lives. One JSON line each way over
// the desktop's owner-only socket in the folder (the one a second start hands over through);
// the desktop runs them as it runs its own.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace brindlecrest::app::desktop_runs {

// The desktop's socket in the data folder.
inline constexpr const char* kSocketName = "brindlecrest.sock";
// An answer longer than this is no answer of the desktop's.
inline constexpr std::size_t kMaxAnswerBytes = 64 * 1024;

struct Request {
  enum class Kind { Start, Cancel, KeepTab };
  Kind kind = Kind::Start;
  std::string workflow_id;  // Start
  std::string profile_id;   // Start, KeepTab
  std::string run_id;       // Cancel
  std::string target_id;    // KeepTab

  std::string to_line() const;
  // None for a line that is no run request (a hand-over, say).
  static std::optional<Request> from_line(std::string_view line);
};

struct Answer {
  bool ok = false;
  std::string run_id;
  std::string status;  // the run's status as the desktop recorded it
  std::string error;   // when not ok: the desktop's refusal, for people

  std::string to_line() const;
  static std::optional<Answer> from_line(std::string_view line);
};

struct SendError {
  enum class Kind {
    NoDesktop,  // nothing listens on the folder's socket
    Failed,     // the exchange broke off, or the answer did not read
  };
  Kind kind = Kind::Failed;
  std::string text;
  std::string display() const { return text; }
};

// Blocking: whether a desktop listens on the folder's socket (one that was killed left it unanswered).
bool desktop_listens(const std::filesystem::path& data_dir);

// Blocking: the desktop's answer, within `timeout`.
core::Result<Answer, SendError> send(const std::filesystem::path& data_dir, const Request& request,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(40));

}  // namespace brindlecrest::app::desktop_runs
