#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <system_error>

#include "core/result.hpp"

namespace brindlecrest::storage {

// An error reported by SQLite, or by our thin layer for conditions SQLite does not word itself
// (no row, a wrong parameter count, a column of the wrong type, text that is not UTF-8).
struct SqliteError {
  // Our own codes sit below zero so they never collide with SQLite's result codes.
  static constexpr int kNoRow = -1;
  static constexpr int kParameterCount = -2;
  static constexpr int kColumnType = -3;
  static constexpr int kNotUtf8 = -4;

  int code = 0;
  std::string message;

  bool no_row() const { return code == kNoRow; }
  std::string display() const { return message; }
  friend bool operator==(const SqliteError&, const SqliteError&) = default;
};

template <class T>
using SqlResult = core::Result<T, SqliteError>;

// The connection pool's own error.
struct PoolError {
  enum class Kind { Open, Timeout };
  Kind kind = Kind::Open;
  SqliteError sqlite;                 // Open
  std::chrono::nanoseconds wait{0};   // Timeout: the configured wait, not the time spent

  static PoolError open(SqliteError e) { return {Kind::Open, std::move(e), {}}; }
  static PoolError timeout(std::chrono::nanoseconds wait) { return {Kind::Timeout, {}, wait}; }

  std::string display() const;
  std::string debug() const;
};

// "30s", "250ms", "1.5s": a decimal number directly followed by its unit.
std::string short_duration(std::chrono::nanoseconds d);

// Every store operation fails with this. The kinds keep their declaration order; callers above
// key their own tables by it.
struct StorageError {
  enum class Kind {
    Database,
    Pool,
    Io,
    Zstd,
    ProfileNotFound,
    Secret,
    SavedProxyNotFound,
    SavedProxyConflict,
    CorruptRecord,
    WorkflowNotFound,
    SnapshotNotFound,
    ChunkNotFound,
    ChecksumMismatch,
    Serialization,
    InvalidPath,
    LeaseLost,
    ProfileLeaseConflict,
    InvalidStateTransition,
    // A profile's active_snapshot_id names a snapshot that no longer exists: unlike
    // SnapshotNotFound ("never snapshotted"), starting on an empty folder would lose its data.
    DanglingActiveSnapshot,
  };

  Kind kind = Kind::Database;
  // The payload text, or the display text of the wrapped error.
  std::string text;
  // The three fields of ChecksumMismatch (hash, expected, actual) and of InvalidStateTransition
  // (run_id, expected, current).
  std::string a, b, c;
  // Database: the SQLite code (our negative codes included); Pool: the PoolError kind.
  int code = 0;

  static StorageError make(Kind k, std::string text) { return {k, std::move(text), {}, {}, {}, 0}; }
  static StorageError database(const SqliteError& e) { return {Kind::Database, e.message, {}, {}, {}, e.code}; }
  static StorageError pool(const PoolError& e) {
    return {Kind::Pool, e.display(), {}, {}, {}, static_cast<int>(e.kind)};
  }
  static StorageError serialization(std::string text) { return make(Kind::Serialization, std::move(text)); }
  static StorageError io(const std::error_code& ec) { return make(Kind::Io, ec.message()); }
  static StorageError io(std::string text) { return make(Kind::Io, std::move(text)); }
  static StorageError invalid_path(std::string text) { return make(Kind::InvalidPath, std::move(text)); }
  static StorageError checksum_mismatch(std::string hash, std::string expected, std::string actual) {
    return {Kind::ChecksumMismatch, {}, std::move(hash), std::move(expected), std::move(actual), 0};
  }
  static StorageError invalid_transition(std::string run_id, std::string expected, std::string current) {
    return {Kind::InvalidStateTransition, {}, std::move(run_id), std::move(expected), std::move(current), 0};
  }

  // The text people see.
  std::string display() const;
  // The variant's name and its payload.
  std::string debug() const;
  // Whether this error wraps another one (Database, Pool, Io, Zstd, Serialization).
  bool has_cause() const;
  // True for a Database error that stands for "the query returned no row".
  bool no_row() const { return kind == Kind::Database && code == SqliteError::kNoRow; }
};

std::string_view kind_name(StorageError::Kind kind);

template <class T>
using Result = core::Result<T, StorageError>;

}  // namespace brindlecrest::storage
