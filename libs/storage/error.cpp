#include "storage/error.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <cerrno>

#include "core/time.hpp"

namespace brindlecrest::storage {

std::string PoolError::display() const {
  if (kind == Kind::Open) return "failed to open SQLite connection: " + sqlite.message;
  return "timed out after " + core::short_duration(wait) + " waiting for a free SQLite connection";
}

std::string PoolError::debug() const {
  if (kind == Kind::Open) return fmt::format("Open({:?})", sqlite.message);
  return fmt::format("Timeout({})", core::short_duration(wait));
}

std::string SecretError::display() const {
  switch (kind) {
    case Kind::NoCodec: return "no secret codec installed in this process";
    case Kind::Encoding: return "invalid sealed encoding: " + detail;
    case Kind::Codec: return detail;
    case Kind::NotUtf8: return "sealed secret is not UTF-8: " + detail;
  }
  return detail;
}

std::string_view kind_name(StorageError::Kind kind) {
  using K = StorageError::Kind;
  switch (kind) {
    case K::Database: return "Database";
    case K::Pool: return "Pool";
    case K::Io: return "Io";
    case K::Zstd: return "Zstd";
    case K::ProfileNotFound: return "ProfileNotFound";
    case K::Secret: return "Secret";
    case K::SavedProxyNotFound: return "SavedProxyNotFound";
    case K::SavedProxyConflict: return "SavedProxyConflict";
    case K::CorruptRecord: return "CorruptRecord";
    case K::WorkflowNotFound: return "WorkflowNotFound";
    case K::SnapshotNotFound: return "SnapshotNotFound";
    case K::ChunkNotFound: return "ChunkNotFound";
    case K::ChecksumMismatch: return "ChecksumMismatch";
    case K::Serialization: return "Serialization";
    case K::InvalidPath: return "InvalidPath";
    case K::LeaseLost: return "LeaseLost";
    case K::ProfileLeaseConflict: return "ProfileLeaseConflict";
    case K::InvalidStateTransition: return "InvalidStateTransition";
    case K::DanglingActiveSnapshot: return "DanglingActiveSnapshot";
    case K::Cancelled: return "Cancelled";
    case K::WorkflowChanged: return "WorkflowChanged";
  }
  return "Unknown";
}

std::string StorageError::display() const {
  using K = Kind;
  switch (kind) {
    case K::Database: return "Database error: " + text;
    case K::Pool: return "Connection pool error: " + text;
    case K::Io: return "I/O error: " + text;
    case K::Zstd: return "Zstd compression/decompression error: " + text;
    case K::ProfileNotFound: return "Profile not found: " + text;
    case K::Secret: return "Secret encryption error: " + text;
    case K::SavedProxyNotFound: return "Saved proxy not found: " + text;
    case K::SavedProxyConflict: return "Another saved proxy (" + text + ") already uses this endpoint";
    case K::CorruptRecord: return "Corrupt stored record: " + text;
    case K::WorkflowNotFound: return "Workflow not found: " + text;
    case K::SnapshotNotFound: return "Snapshot not found: " + text;
    case K::ChunkNotFound: return "Chunk not found in CAS pool: " + text;
    case K::ChecksumMismatch:
      return "Checksum mismatch for chunk " + hash + ": expected " + expected + ", got " + actual;
    case K::Serialization: return "Serialization error: " + text;
    case K::InvalidPath: return "Invalid path or directory: " + text;
    case K::LeaseLost: return "Profile lease lost or expired (fencing rejection): " + text;
    case K::ProfileLeaseConflict: return "Profile lease conflict: profile '" + text + "' is actively leased";
    case K::InvalidStateTransition:
      return "Invalid state transition for run '" + run_id + "': expected '" + expected + "', found '" + current + "'";
    case K::DanglingActiveSnapshot: return "Active snapshot missing: " + text;
    case K::Cancelled: return "Cancelled: " + text;
    case K::WorkflowChanged:
      return "Workflow '" + text + "' was changed elsewhere since you opened it: reload it, or save yours as a copy";
  }
  return text;
}

std::string StorageError::debug() const {
  switch (kind) {
    case Kind::ChecksumMismatch:
      return fmt::format("ChecksumMismatch {{ hash: {:?}, expected: {:?}, actual: {:?} }}", hash, expected, actual);
    case Kind::InvalidStateTransition:
      return fmt::format("InvalidStateTransition {{ run_id: {:?}, expected: {:?}, current: {:?} }}", run_id, expected,
                         current);
    default: return fmt::format("{}({:?})", kind_name(kind), text);
  }
}

bool StorageError::no_space() const {
  const bool full_errno = system_errno == ENOSPC || system_errno == EDQUOT;
  switch (kind) {
    case Kind::Database: return (code & 0xff) == SQLITE_FULL || full_errno;
    case Kind::Io: return full_errno;
    default: return false;
  }
}

bool StorageError::busy() const {
  switch (kind) {
    case Kind::Database: return (code & 0xff) == SQLITE_BUSY;
    case Kind::Pool: return code == static_cast<int>(PoolError::Kind::Timeout);
    default: return false;
  }
}

SqliteError SqliteError::locked() {
  return {SQLITE_BUSY, "database is locked (other changes kept it for longer than a writer waits); try again in a moment"};
}

bool StorageError::has_cause() const {
  switch (kind) {
    case Kind::Database:
    case Kind::Pool:
    case Kind::Io:
    case Kind::Zstd:
    case Kind::Serialization: return true;
    default: return false;
  }
}

}  // namespace brindlecrest::storage
