#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "storage/cas/codec.hpp"
#include "storage/cas/db.hpp"
#include "storage/error.hpp"
#include "storage/cas/fastcdc.hpp"
#include "storage/cas/manifest.hpp"
#include "storage/cas/parallel.hpp"

namespace brindlecrest::storage::cas {

struct CasSettings {
  std::uint64_t min_chunk_size = 16 * 1024;
  std::uint64_t avg_chunk_size = 64 * 1024;
  std::uint64_t max_chunk_size = 256 * 1024;
  std::int32_t zstd_level = 3;
};

struct CasGcReport {
  std::uint64_t total_chunks_scanned = 0;
  std::uint64_t active_chunks = 0;
  std::uint64_t reclaimed_chunks = 0;
  std::uint64_t reclaimed_bytes = 0;
  std::uint64_t duration_ms = 0;
  bool dry_run = false;
  // When non-zero, a real run removed nothing: chunks of unreadable manifests cannot be told apart.
  std::uint64_t unreadable_manifests = 0;
};

// Test seams of a collection.
struct GcHooks {
  std::function<void()> after_referenced;  // once the referenced set is read
};

class SharedRoot;

// Ends a snapshot creation's registration when dropped.
class SnapshotRegistration {
 public:
  explicit SnapshotRegistration(std::shared_ptr<SharedRoot> root) : root_(std::move(root)) {}
  SnapshotRegistration(SnapshotRegistration&&) noexcept = default;
  SnapshotRegistration& operator=(SnapshotRegistration&&) = delete;
  ~SnapshotRegistration();

 private:
  std::shared_ptr<SharedRoot> root_;
};

// Chunks named by the SHA-256 of their bytes, one zstd file each under root/ab/cd/<hash>.zst.
// Every store opened on one folder in a process shares one record of the chunks that snapshots
// under construction touch, and one cross-process lock file (shared by writers, exclusive for
// collection) so that a second process on the same store cannot collect chunks in flight.
class CasStore {
 public:
  // Io when the root cannot be created or its lock file opened.
  static Result<CasStore> open(const std::filesystem::path& root, SnapshotDb db, CasSettings settings = {});

  static std::filesystem::path chunk_path(const std::filesystem::path& root, std::string_view name);

  const std::filesystem::path& root() const { return root_; }
  const SnapshotDb& database() const { return db_; }
  const CasSettings& settings() const { return settings_; }

  // Stores one chunk unless an intact copy is already there.
  Result<ChunkRef> put_chunk(std::span<const std::uint8_t> data, StageCounters& counters) const;
  // Cuts a file's bytes into chunks and stores them; an empty buffer is one empty chunk.
  Result<std::vector<ChunkRef>> store_bytes(std::span<const std::uint8_t> data, StageCounters& counters) const;
  // Reads and verifies one chunk: ChunkNotFound, Io, Zstd or ChecksumMismatch.
  static Result<Bytes> read_chunk(const std::filesystem::path& root, const std::string& name, std::size_t expected,
                                  StageCounters& counters);
  // read_chunk, then CorruptRecord when the length differs from the reference.
  Result<Bytes> fetch_chunk(const ChunkRef& ref, StageCounters& counters) const;
  // Flushes the folders that received new chunk files to the disk.
  Result<void> sync_new_dirs(StageCounters& counters) const;

  // Registers a snapshot creation; waits while another process collects garbage.
  Result<SnapshotRegistration> begin_snapshot() const;

  Result<CasGcReport> collect_garbage(bool dry_run, std::uint64_t grace_period_mins, const GcHooks& hooks = {}) const;
  Result<CasStats> stats() const { return db_.cas_stats(); }

 private:
  CasStore(std::filesystem::path root, SnapshotDb db, CasSettings s, std::shared_ptr<SharedRoot> shared);
  Result<bool> existing_is_intact(const std::filesystem::path& path, const std::string& name,
                                  std::uint64_t file_size) const;

  std::filesystem::path root_;
  SnapshotDb db_;
  std::shared_ptr<SharedRoot> shared_;
  CasSettings settings_;
  FastCdc cdc_;
};

}  // namespace brindlecrest::storage::cas
