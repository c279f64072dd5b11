#pragma once

#include <optional>
#include <string>
#include <system_error>

#include "browser/browser_error.hpp"
#include "grid/admission.hpp"
#include "storage/error.hpp"

namespace brindlecrest::grid {

using browser::BrowserError;
using storage::StorageError;

// The error of the process manager's launch, staging preparation and close. Every error of a
// launch or a close carries the profile it concerns in `profile_id`, so callers that handle
// several profiles at once can name it.
struct GridError {
  enum class Kind {
    Admission,
    Process,
    Browser,
    Storage,
    SnapshotRestore,
    ProfileAlreadyRunning,
    ProfileNotRunning,
    // A session that was never saved could neither be saved nor moved aside; the launch stops
    // rather than restore over its files.
    UnsavedSessionKept,
    // The caller cancelled the launch; nothing of it is left.
    Cancelled,
  };
  // The kind of the I/O error a Process error holds.
  enum class IoKind { Other, InvalidInput, System };

  Kind kind = Kind::Process;
  std::string profile_id;
  AdmissionDenied admission;            // Admission
  IoKind io_kind = IoKind::Other;       // Process
  std::string text;                     // Process: the I/O error's text; UnsavedSessionKept: the causes
  std::optional<BrowserError> browser;  // Browser
  std::optional<StorageError> storage;  // Storage, SnapshotRestore

  static GridError admission_denied(std::string profile_id, AdmissionDenied denied);
  static GridError process(std::string profile_id, IoKind kind, std::string text);
  static GridError io(std::string profile_id, const std::error_code& ec);
  static GridError from_browser(std::string profile_id, BrowserError e);
  static GridError from_storage(std::string profile_id, StorageError e);
  static GridError snapshot_restore(std::string profile_id, StorageError e);
  static GridError already_running(std::string profile_id);
  static GridError not_running(std::string profile_id);
  static GridError unsaved_session_kept(std::string profile_id, std::string causes);
  static GridError cancelled(std::string profile_id);

  bool is_not_running() const { return kind == Kind::ProfileNotRunning; }
  bool is_cancelled() const { return kind == Kind::Cancelled; }
  std::string display() const;
};

// An operating-system error as the process manager shows it: the message and its code.
std::string io_error_text(const std::error_code& ec);

}  // namespace brindlecrest::grid
