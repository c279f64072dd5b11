#include "desktop/commands/error.hpp"

namespace brindlecrest::desktop::commands {

dto::AppErrorDto from_join_error(const core::async::JoinError& error) {
  return dto::AppErrorDto::internal("Task join error: " + error.display());
}

dto::AppErrorDto from_storage_error(const storage::StorageError& error) {
  using K = storage::StorageError::Kind;
  std::string text = error.display();
  switch (error.kind) {
    case K::ProfileNotFound:
    case K::SavedProxyNotFound:
    case K::WorkflowNotFound:
    case K::SnapshotNotFound:
    case K::ChunkNotFound:
    case K::DanglingActiveSnapshot: return dto::AppErrorDto::not_found(std::move(text));
    case K::SavedProxyConflict:
    case K::LeaseLost:
    case K::ProfileLeaseConflict:
    case K::InvalidStateTransition: return dto::AppErrorDto::conflict(std::move(text));
    case K::InvalidPath: return dto::AppErrorDto::invalid_input(std::move(text));
    case K::Database:
    case K::Pool:
    case K::Io:
    case K::Zstd:
    case K::Secret:
    case K::CorruptRecord:
    case K::ChecksumMismatch:
    case K::Serialization:
    case K::Cancelled: break;
  }
  return dto::AppErrorDto::internal(std::move(text));
}

dto::AppErrorDto from_service_error(const app::RunServiceError& error) {
  using K = app::RunServiceError::Kind;
  std::string text = error.display();
  switch (error.kind) {
    case K::Storage: return from_storage_error(error.storage).with_message(std::move(text));
    case K::Compilation:
    case K::ArtifactSandboxViolation:
    case K::Validation: return dto::AppErrorDto::invalid_input(std::move(text));
    case K::CapabilityDenied:
    case K::LeaseLost:
    case K::InvalidStateTransition: return dto::AppErrorDto::conflict(std::move(text));
    case K::NotFound: return dto::AppErrorDto::not_found(std::move(text));
    case K::TaskJoin:
    case K::Internal: break;
  }
  return dto::AppErrorDto::internal(std::move(text));
}

dto::AppErrorDto from_grid_error(const grid::GridError& error) {
  using K = grid::GridError::Kind;
  std::string text = error.display();
  switch (error.kind) {
    case K::Admission: {
      const auto& d = error.admission;
      dto::AdmissionDeniedDetails details;
      switch (d.reason) {
        case grid::AdmissionDenialReason::ResourceSaturation:
          details.kind = dto::AdmissionDeniedKind::ResourceSaturation;
          break;
        case grid::AdmissionDenialReason::MaximumBrowsers:
          details.kind = dto::AdmissionDeniedKind::MaximumBrowsers;
          details.max_active_browsers = d.max_active_browsers;
          break;
        case grid::AdmissionDenialReason::TelemetryUnavailable:
          details.kind = dto::AdmissionDeniedKind::TelemetryUnavailable;
          break;
      }
      details.available_ram_mb = d.available_ram_mb;
      details.cpu_percent = dto::AdmissionDeniedDetails::round_cpu_percent(d.cpu_percent);
      details.message = std::move(text);
      return dto::AppErrorDto::admission_denied(std::move(details));
    }
    case K::Storage:
      if (error.storage) return from_storage_error(*error.storage).with_message(std::move(text));
      break;
    case K::ProfileAlreadyRunning:
    case K::ProfileNotRunning: return dto::AppErrorDto::conflict(std::move(text));
    case K::Process:
    case K::Browser:
    case K::SnapshotRestore:
    case K::UnsavedSessionKept:
    case K::Cancelled: break;
  }
  return dto::AppErrorDto::internal(std::move(text));
}

}  // namespace brindlecrest::desktop::commands
