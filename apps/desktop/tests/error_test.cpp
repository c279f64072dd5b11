#include "desktop/commands/error.hpp"

#include <gtest/gtest.h>

namespace brindlecrest::desktop::commands {
namespace {

using storage::StorageError;
using K = StorageError::Kind;

TEST(StorageErrorCodes, EachKindReachesTheFrontEndWithItsCodeAndText) {
  struct Case {
    StorageError error;
    std::string_view code;
    std::string_view details;
  };
  const Case cases[] = {
      {StorageError::make(K::Database, "disk I/O error"), "Internal", "Database error: disk I/O error"},
      {StorageError::make(K::Pool, "timed out"), "Internal", "Connection pool error: timed out"},
      {StorageError::make(K::Io, "denied"), "Internal", "I/O error: denied"},
      {StorageError::make(K::Zstd, "bad frame"), "Internal", "Zstd compression/decompression error: bad frame"},
      {StorageError::make(K::ProfileNotFound, "p1"), "NotFound", "Profile not found: p1"},
      {StorageError::make(K::Secret, "no key"), "Internal", "Secret encryption error: no key"},
      {StorageError::make(K::SavedProxyNotFound, "x"), "NotFound", "Saved proxy not found: x"},
      {StorageError::make(K::SavedProxyConflict, "x"), "Conflict",
       "Another saved proxy (x) already uses this endpoint"},
      {StorageError::make(K::CorruptRecord, "row 3"), "Internal", "Corrupt stored record: row 3"},
      {StorageError::make(K::WorkflowNotFound, "w1"), "NotFound", "Workflow not found: w1"},
      {StorageError::make(K::SnapshotNotFound, "s1"), "NotFound", "Snapshot not found: s1"},
      {StorageError::make(K::ChunkNotFound, "ab"), "NotFound", "Chunk not found in CAS pool: ab"},
      {StorageError::checksum_mismatch("ab", "e", "a"), "Internal",
       "Checksum mismatch for chunk ab: expected e, got a"},
      {StorageError::make(K::Serialization, "eof"), "Internal", "Serialization error: eof"},
      {StorageError::make(K::InvalidPath, "../x"), "InvalidInput", "Invalid path or directory: ../x"},
      {StorageError::make(K::LeaseLost, "gen 2"), "Conflict",
       "Profile lease lost or expired (fencing rejection): gen 2"},
      {StorageError::make(K::ProfileLeaseConflict, "p1"), "Conflict",
       "Profile lease conflict: profile 'p1' is actively leased"},
      {StorageError::invalid_transition("r1", "Running", "Failed"), "Conflict",
       "Invalid state transition for run 'r1': expected 'Running', found 'Failed'"},
      {StorageError::make(K::Cancelled, "snapshot"), "Internal", "Cancelled: snapshot"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.details));
    const auto dto = from_storage_error(c.error);
    EXPECT_EQ(dto.code(), c.code);
    EXPECT_EQ(dto.message(), c.details);
  }
}

TEST(RunServiceErrorCodes, EachKindReachesTheFrontEndWithItsCodeAndWholeText) {
  using app::RunServiceError;
  struct Case {
    RunServiceError error;
    std::string_view code;
    std::string_view details;
  };
  const Case cases[] = {
      {StorageError::make(K::WorkflowNotFound, "w1"), "NotFound", "Storage error: Workflow not found: w1"},
      {StorageError::make(K::ProfileLeaseConflict, "p1"), "Conflict",
       "Storage error: Profile lease conflict: profile 'p1' is actively leased"},
      {StorageError::make(K::InvalidPath, "x"), "InvalidInput", "Storage error: Invalid path or directory: x"},
      {StorageError::make(K::Database, "busy"), "Internal", "Storage error: Database error: busy"},
      {RunServiceError::compilation("cycle"), "InvalidInput", "Compilation error: cycle"},
      {RunServiceError(RunServiceError::Kind::CapabilityDenied, "eval"), "Conflict", "Capability violation: eval"},
      {RunServiceError::lease_lost("gen 3"), "Conflict", "Profile lease lost or expired: gen 3"},
      {RunServiceError::invalid_transition("Running", "Failed"), "Conflict",
       "Invalid state transition: expected Running, actual Failed"},
      {RunServiceError::sandbox("bad"), "InvalidInput", "Artifact sandbox violation: bad"},
      {RunServiceError::not_found("run r1"), "NotFound", "Not found: run r1"},
      {RunServiceError::validation("empty"), "InvalidInput", "Validation error: empty"},
      {RunServiceError::task_join({core::async::JoinError::Kind::kCancelled, {}}), "Internal",
       "Background task join error: task was cancelled"},
      {RunServiceError::internal("oops"), "Internal", "Internal error: oops"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.details));
    const auto dto = from_service_error(c.error);
    EXPECT_EQ(dto.code(), c.code);
    EXPECT_EQ(dto.message(), c.details);
  }
  // A lease conflict straight from the store has no prefix.
  EXPECT_EQ(from_storage_error(StorageError::make(K::ProfileLeaseConflict, "p1")).message(),
            "Profile lease conflict: profile 'p1' is actively leased");
}

TEST(JoinErrorCode, AFailedTaskIsAnInternalErrorNamingTheFailure) {
  const auto dto = from_join_error({core::async::JoinError::Kind::kPanicked, "boom"});
  EXPECT_EQ(dto.to_json(), R"({"code":"Internal","details":"Task join error: task panicked: boom"})");
  EXPECT_EQ(from_join_error({core::async::JoinError::Kind::kCancelled, {}}).message(),
            "Task join error: task was cancelled");
}

}  // namespace
}  // namespace brindlecrest::desktop::commands
