/*
 * Turns a storage error into a readable message by choosing wording from its kind and joining it
 * to the payload.
 */
#include "storage/cas/error.hpp"

namespace brindlecrest::storage::cas {

std::string StorageError::display() const {
  // With no default case, a compiler that warns about unhandled enumerators can point out a kind
  // added without a message.
  switch (kind) {
    case Kind::Database: return "Database error: " + text;
    case Kind::Pool: return "Connection pool error: " + text;
    case Kind::Io: return "I/O error: " + text;
    case Kind::Zstd: return "Zstd compression/decompression error: " + text;
    case Kind::ProfileNotFound: return "Profile not found: " + text;
    case Kind::Secret: return "Secret encryption error: " + text;
    case Kind::SavedProxyNotFound: return "Saved proxy not found: " + text;
    case Kind::SavedProxyConflict: return "Another saved proxy (" + text + ") already uses this endpoint";
    case Kind::CorruptRecord: return "Corrupt stored record: " + text;
    case Kind::WorkflowNotFound: return "Workflow not found: " + text;
    case Kind::SnapshotNotFound: return "Snapshot not found: " + text;
    case Kind::ChunkNotFound: return "Chunk not found in CAS pool: " + text;
    // Uses its own three fields, since `checksum` leaves `text` empty. `with_context` appends to
    // `hash`, so added context shows right after the chunk's name.
    case Kind::ChecksumMismatch:
      return "Checksum mismatch for chunk " + hash + ": expected " + expected + ", got " + actual;
    case Kind::Serialization: return "Serialization error: " + text;
    case Kind::InvalidPath: return "Invalid path or directory: " + text;
    case Kind::LeaseLost: return "Profile lease lost or expired (fencing rejection): " + text;
    case Kind::ProfileLeaseConflict: return "Profile lease conflict: profile '" + text + "' is actively leased";
    case Kind::InvalidStateTransition: return "Invalid state transition: " + text;
    case Kind::DanglingActiveSnapshot: return "Active snapshot missing: " + text;
  }
  // Reached only if `kind` holds a value outside the enumerators; the payload then goes out
  // without a prefix.
  return text;
}

}  // namespace brindlecrest::storage::cas
