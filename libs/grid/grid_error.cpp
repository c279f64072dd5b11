#include "grid/grid_error.hpp"

namespace brindlecrest::grid {

GridError GridError::admission_denied(std::string profile_id, AdmissionDenied denied) {
  GridError e;
  e.kind = Kind::Admission;
  e.profile_id = std::move(profile_id);
  e.admission = denied;
  return e;
}

GridError GridError::process(std::string profile_id, IoKind kind, std::string text) {
  GridError e;
  e.kind = Kind::Process;
  e.profile_id = std::move(profile_id);
  e.io_kind = kind;
  e.text = std::move(text);
  return e;
}

GridError GridError::io(std::string profile_id, const std::error_code& ec) {
  return process(std::move(profile_id), IoKind::System, io_error_text(ec));
}

GridError GridError::from_browser(std::string profile_id, BrowserError b) {
  GridError e;
  e.kind = Kind::Browser;
  e.profile_id = std::move(profile_id);
  e.browser = std::move(b);
  return e;
}

GridError GridError::from_storage(std::string profile_id, StorageError s) {
  GridError e;
  e.kind = Kind::Storage;
  e.profile_id = std::move(profile_id);
  e.storage = std::move(s);
  return e;
}

GridError GridError::snapshot_restore(std::string profile_id, StorageError s) {
  GridError e = from_storage(std::move(profile_id), std::move(s));
  e.kind = Kind::SnapshotRestore;
  return e;
}

GridError GridError::cancelled(std::string profile_id) {
  GridError e;
  e.kind = Kind::Cancelled;
  e.profile_id = std::move(profile_id);
  return e;
}

GridError GridError::already_running(std::string profile_id) {
  GridError e;
  e.kind = Kind::ProfileAlreadyRunning;
  e.profile_id = std::move(profile_id);
  return e;
}

GridError GridError::not_running(std::string profile_id) {
  GridError e;
  e.kind = Kind::ProfileNotRunning;
  e.profile_id = std::move(profile_id);
  return e;
}

GridError GridError::unsaved_session_kept(std::string profile_id, std::string causes) {
  GridError e;
  e.kind = Kind::UnsavedSessionKept;
  e.profile_id = std::move(profile_id);
  e.text = std::move(causes);
  return e;
}

std::string GridError::display() const {
  switch (kind) {
    case Kind::Admission: return "Admission Denied: " + admission.display();
    case Kind::Process: return "Process error: " + text;
    case Kind::Browser: return "Browser adapter error: " + (browser ? browser->display() : std::string());
    case Kind::Storage: return "Storage engine error: " + (storage ? storage->display() : std::string());
    case Kind::SnapshotRestore:
      return "The saved state of profile '" + profile_id +
             "' could not be restored, so the profile was not opened and its saved state was left untouched: " +
             (storage ? storage->display() : std::string());
    case Kind::ProfileAlreadyRunning: return "Profile already running: " + profile_id;
    case Kind::ProfileNotRunning: return "Profile not running: " + profile_id;
    case Kind::Cancelled: return "The launch of profile '" + profile_id + "' was cancelled";
    case Kind::UnsavedSessionKept:
      return "The last session of profile '" + profile_id +
             "' was never saved and could not be saved or set aside now, so the profile was not opened and "
             "that session was left in its staging folder: " +
             text;
  }
  return "Process error: " + text;
}

std::string io_error_text(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

}  // namespace brindlecrest::grid
