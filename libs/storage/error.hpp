#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <system_error>

#include "core/json/value.hpp"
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
  // The operating system's error number behind a file-level failure, 0 when there is none.
  int system_errno = 0;

  bool no_row() const { return code == kNoRow; }
  // SQLite's SQLITE_BUSY: another connection holds a lock this one needs.
  bool busy() const { return code == 5; }
  // SQLITE_BUSY once a writer's wait ran out, worded so that it says what to do.
  static SqliteError locked();
  // SQLite's SQLITE_CORRUPT and SQLITE_NOTADB: the file is damaged or not a database.
  bool damaged() const { return code == 11 || code == 26; }
  std::string display() const { return message; }
  friend bool operator==(const SqliteError&, const SqliteError&) = default;
};

template <class T>
using SqlResult = core::Result<T, SqliteError>;

// The connection pool's own error.
struct PoolError {
  enum class Kind { Open, Timeout };
  Kind kind = Kind::Open;
  SqliteError sqlite;                // Open
  std::chrono::nanoseconds wait{0};  // Timeout: the configured wait, not the time spent

  static PoolError open(SqliteError e) { return {Kind::Open, std::move(e), {}}; }
  static PoolError timeout(std::chrono::nanoseconds wait) { return {Kind::Timeout, {}, wait}; }

  std::string display() const;
  std::string debug() const;
};

// Why a secret could not be sealed or opened. The codec's own failures carry its text unchanged.
struct SecretError {
  enum class Kind { NoCodec, Encoding, Codec, NotUtf8 };
  Kind kind = Kind::Codec;
  std::string detail;

  static SecretError no_codec() { return {Kind::NoCodec, {}}; }
  static SecretError encoding(std::string detail) { return {Kind::Encoding, std::move(detail)}; }
  static SecretError codec(std::string detail) { return {Kind::Codec, std::move(detail)}; }
  static SecretError not_utf8(std::string detail) { return {Kind::NotUtf8, std::move(detail)}; }

  std::string display() const;
  friend bool operator==(const SecretError&, const SecretError&) = default;
};

// Every store operation fails with this. The kinds keep their declaration order; callers above
// key their own tables by it. The errors of the layers below convert into it implicitly, so
// `TRY` on an SQLite, pool, JSON or secret result maps it here and nowhere else.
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
    // A long job stopped because its cancellation token was cancelled.
    Cancelled,
    // A save made from another version of a workflow than the stored one: the text is its id.
    WorkflowChanged,
  };

  Kind kind = Kind::Database;
  // The payload text, or the display text of the wrapped error.
  std::string text;
  // ChecksumMismatch: the chunk's hash and the checksum its row expects and the one found.
  std::string hash;
  std::string expected;  // also InvalidStateTransition: the status the caller expected
  std::string actual;
  // InvalidStateTransition: the run and the status it was found in.
  std::string run_id;
  std::string current;
  // Database: the SQLite code (our negative codes included); Pool: the PoolError kind.
  int code = 0;
  // Database, Io: the operating system's error number behind it, 0 when there is none.
  int system_errno = 0;

  StorageError() = default;
  StorageError(Kind k, std::string payload) : kind(k), text(std::move(payload)) {}
  StorageError(const SqliteError& e)  // NOLINT
      : kind(Kind::Database), text(e.message), code(e.code), system_errno(e.system_errno) {}
  StorageError(const PoolError& e)                                                             // NOLINT
      : kind(Kind::Pool), text(e.display()), code(static_cast<int>(e.kind)) {}
  StorageError(const core::json::JsonError& e) : kind(Kind::Serialization), text(e.display()) {}  // NOLINT
  StorageError(const SecretError& e) : kind(Kind::Secret), text(e.display()) {}                   // NOLINT

  static StorageError make(Kind k, std::string text) { return {k, std::move(text)}; }
  static StorageError database(const SqliteError& e) { return e; }
  static StorageError pool(const PoolError& e) { return e; }
  static StorageError serialization(std::string text) { return make(Kind::Serialization, std::move(text)); }
  static StorageError io(const std::error_code& ec) {
    StorageError e = make(Kind::Io, ec.message());
    e.system_errno = errno_of(ec);
    return e;
  }
  // "<context>: <the system's text>", keeping the error number.
  static StorageError io(std::string context, const std::error_code& ec) {
    StorageError e = make(Kind::Io, std::move(context) + ": " + ec.message());
    e.system_errno = errno_of(ec);
    return e;
  }
  static StorageError io(std::string text) { return make(Kind::Io, std::move(text)); }
  static StorageError invalid_path(std::string text) { return make(Kind::InvalidPath, std::move(text)); }
  static StorageError checksum_mismatch(std::string hash, std::string expected, std::string actual) {
    StorageError e(Kind::ChecksumMismatch, {});
    e.hash = std::move(hash);
    e.expected = std::move(expected);
    e.actual = std::move(actual);
    return e;
  }
  static StorageError invalid_transition(std::string run_id, std::string expected, std::string current) {
    StorageError e(Kind::InvalidStateTransition, {});
    e.run_id = std::move(run_id);
    e.expected = std::move(expected);
    e.current = std::move(current);
    return e;
  }

  // The text people see.
  std::string display() const;
  // The variant's name and its payload.
  std::string debug() const;
  // Whether this error wraps another one (Database, Pool, Io, Zstd, Serialization).
  bool has_cause() const;
  // True for a Database error that stands for "the query returned no row".
  bool no_row() const { return kind == Kind::Database && code == SqliteError::kNoRow; }
  // True when the disk (or the user's quota on it) had no room for what was written.
  bool no_space() const;
  // True when a wait for the database ran out while others used it (its lock, or every pooled
  // connection): trying again later can succeed.
  bool busy() const;

 private:
  static int errno_of(const std::error_code& ec) {
    return ec.category() == std::generic_category() || ec.category() == std::system_category() ? ec.value() : 0;
  }
};

std::string_view kind_name(StorageError::Kind kind);

template <class T>
using Result = core::Result<T, StorageError>;

}  // namespace brindlecrest::storage
