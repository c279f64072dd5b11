#include "storage/error.hpp"

#include <gtest/gtest.h>

namespace brindlecrest::storage {
namespace {

using StorageKind = StorageError::Kind;

TEST(StorageError, DisplayTextsJoinTheirPiecesExactly) {
  struct Case {
    StorageError error;
    std::string text;
  } cases[] = {
      {StorageError::database({1, "no such table: x"}), "Database error: no such table: x"},
      {StorageError::pool(PoolError::timeout(std::chrono::seconds(30))),
       "Connection pool error: timed out after 30s waiting for a free SQLite connection"},
      {StorageError::pool(PoolError::open({14, "unable to open database file"})),
       "Connection pool error: failed to open SQLite connection: unable to open database file"},
      {StorageError::make(StorageKind::Io, "No such file or directory"), "I/O error: No such file or directory"},
      {StorageError::make(StorageKind::Zstd, "bad frame"), "Zstd compression/decompression error: bad frame"},
      {StorageError::make(StorageKind::ProfileNotFound, ""), "Profile not found: "},
      {StorageError::make(StorageKind::Secret, "no codec"), "Secret encryption error: no codec"},
      {StorageError::make(StorageKind::SavedProxyNotFound, "p1"), "Saved proxy not found: p1"},
      {StorageError::make(StorageKind::SavedProxyConflict, "p2"),
       "Another saved proxy (p2) already uses this endpoint"},
      {StorageError::make(StorageKind::CorruptRecord, "x"), "Corrupt stored record: x"},
      {StorageError::make(StorageKind::WorkflowNotFound, "w"), "Workflow not found: w"},
      {StorageError::make(StorageKind::SnapshotNotFound, "s"), "Snapshot not found: s"},
      {StorageError::make(StorageKind::ChunkNotFound, "h"), "Chunk not found in CAS pool: h"},
      {StorageError::checksum_mismatch("h1", "e1", "a1"), "Checksum mismatch for chunk h1: expected e1, got a1"},
      {StorageError::serialization("eof"), "Serialization error: eof"},
      {StorageError::make(StorageKind::InvalidPath, "../x"), "Invalid path or directory: ../x"},
      {StorageError::make(StorageKind::LeaseLost, "gone"), "Profile lease lost or expired (fencing rejection): gone"},
      {StorageError::make(StorageKind::ProfileLeaseConflict, "p"),
       "Profile lease conflict: profile 'p' is actively leased"},
      {StorageError::invalid_transition("r1", "Created", "Running"),
       "Invalid state transition for run 'r1': expected 'Created', found 'Running'"},
      {StorageError::make(StorageKind::DanglingActiveSnapshot,
                          "profile p names active snapshot s, which does not exist"),
       "Active snapshot missing: profile p names active snapshot s, which does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.error.display(), c.text);
  }
}

TEST(StorageError, KindsKeepDeclarationOrderAndCauses) {
  EXPECT_EQ(static_cast<int>(StorageKind::Database), 0);
  EXPECT_EQ(static_cast<int>(StorageKind::Serialization), 13);
  EXPECT_EQ(static_cast<int>(StorageKind::InvalidStateTransition), 17);
  EXPECT_EQ(static_cast<int>(StorageKind::DanglingActiveSnapshot), 18);
  EXPECT_TRUE(StorageError::database({1, "x"}).has_cause());
  EXPECT_FALSE(StorageError::make(StorageKind::LeaseLost, "x").has_cause());
  EXPECT_EQ(StorageError::checksum_mismatch("h", "e", "a").debug(),
            "ChecksumMismatch { hash: \"h\", expected: \"e\", actual: \"a\" }");
  EXPECT_EQ(StorageError::make(StorageKind::ProfileNotFound, "p").debug(), "ProfileNotFound(\"p\")");
}

}  // namespace
}  // namespace brindlecrest::storage
