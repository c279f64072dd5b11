#pragma once

#include <string>
#include <system_error>

#include "core/result.hpp"

namespace brindlecrest::storage::cas {

// The store's error. Kinds keep the store-wide order; `DanglingActiveSnapshot` is ours, so a
// profile whose active snapshot row vanished is never mistaken for one that has none.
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
    DanglingActiveSnapshot,
  };

  Kind kind;
  std::string text;      // payload, or the wrapped error's text
  std::string hash;      // ChecksumMismatch only
  std::string expected;  // ChecksumMismatch only
  std::string actual;    // ChecksumMismatch only

  static StorageError make(Kind k, std::string text) { return {k, std::move(text), {}, {}, {}}; }
  static StorageError io(const std::error_code& ec) { return make(Kind::Io, ec.message()); }
  static StorageError io(std::string text) { return make(Kind::Io, std::move(text)); }
  static StorageError invalid_path(std::string text) { return make(Kind::InvalidPath, std::move(text)); }
  static StorageError checksum(std::string hash, std::string expected, std::string actual) {
    return {Kind::ChecksumMismatch, {}, std::move(hash), std::move(expected), std::move(actual)};
  }

  std::string display() const;
};

template <class T>
using Result = core::Result<T, StorageError>;

}  // namespace brindlecrest::storage::cas
