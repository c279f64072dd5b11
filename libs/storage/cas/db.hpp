#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "storage/error.hpp"
#include "storage/pool.hpp"
#include "storage/cas/manifest.hpp"

namespace brindlecrest::storage::cas {

struct SnapshotRecord {
  std::string snapshot_id;
  std::string profile_id;
  std::string manifest_id;
  std::string note;
  std::int64_t created_at = 0;
  std::uint64_t total_uncompressed_bytes = 0;
  std::uint64_t total_compressed_bytes = 0;
};

// A profile's active snapshot.
struct ActiveSnapshot {
  std::string snapshot_id;
  StorageManifest manifest;
};

// Where a chunk kept in a pack file lies: its zstd frame at `offset`, `length` bytes long.
struct PackedAt {
  std::string pack;
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
  bool operator==(const PackedAt&) const = default;
};
using PackedChunks = std::unordered_map<std::string, PackedAt>;

// What one snapshot creation did to the chunks it met. The ones it wrote itself, into packs or
// into files of their own: their rows name where it put them, whatever they named before. The
// ones with a row whose bytes it read back and found intact, with the place it read. Both times
// are of the store's file-system clock (ns): `placed_ns` once every written chunk was in place,
// `checking_since_ns` before the first chunk was read back; a row's time vouches that its chunk
// was sound then.
struct BatchChunks {
  PackedChunks packed;
  HashSet loose;
  std::unordered_map<std::string, std::optional<PackedAt>> checked;
  std::optional<std::int64_t> placed_ns;
  std::optional<std::int64_t> checking_since_ns;
};

struct CasStats {
  std::int64_t total_chunks = 0;
  std::int64_t uncompressed_bytes = 0;
  std::int64_t compressed_bytes = 0;
};

struct ReferencedHashes {
  HashSet hashes;
  // Stored manifests (blob or inline) that could not be read; their chunks are unknown.
  std::uint64_t unreadable_manifests = 0;
};

struct CompactionResult {
  std::uint64_t moved = 0;
  bool complete = false;
};

struct SnapshotMaintenanceReport {
  std::uint64_t manifests_moved = 0;
  std::uint64_t snapshots_pruned = 0;
  bool complete = false;
};

// The snapshot and chunk tables: profiles.active_snapshot_id, snapshots, snapshot_manifests,
// cas_chunks. Cheap to copy; copies share the application's connection pool.
class SnapshotDb {
 public:
  explicit SnapshotDb(std::shared_ptr<ConnectionPool> pool, std::uint32_t retention = 3)
      : pool_(std::move(pool)), retention_(retention) {}

  // One loan from the pool; Pool when none can be had.
  Result<PooledConnection> connect() const;
  // The database file, or nullopt for a private in-memory one.
  const std::optional<std::string>& location() const { return pool_->location(); }
  std::uint32_t snapshot_retention() const { return retention_; }

  // Inserts a row per new chunk in one transaction; returns how many were new. Chunks named in
  // `known_rows` are known to have a row that cannot go away meanwhile, so they are passed over.
  // A chunk `batch` wrote: its row names that place, also when it had one, with the batch's
  // `placed_ns`. A new row of a chunk it found gets `checking_since_ns`, and so does the row of
  // a chunk it checked, if that row still names the place it read.
  Result<std::uint64_t> register_cas_chunks(const std::vector<FileEntry>& files, const HashSet* known_rows = nullptr,
                                            const BatchChunks* batch = nullptr) const;
  Result<std::uint64_t> register_cas_chunks(const std::vector<const FileEntry*>& files,
                                            const HashSet* known_rows = nullptr,
                                            const BatchChunks* batch = nullptr) const;
  // Where the packed ones of `hashes` lie; the others are in files of their own.
  Result<PackedChunks> chunk_locations(const std::vector<std::string>& hashes) const;
  // Every packed chunk's row.
  Result<PackedChunks> packed_chunks() const;
  // Removes the rows of the chunks kept in `pack`.
  Result<void> delete_pack_rows(const std::string& pack) const;
  // Inserts the snapshot and its compressed manifest, makes it active and prunes the profile's
  // older snapshots, all in one transaction.
  Result<void> record_snapshot(const SnapshotRecord& record, const StorageManifest& manifest) const;
  // The same with the manifest already encoded (`encode_manifest`).
  Result<void> record_encoded_snapshot(const SnapshotRecord& record, std::span<const std::uint8_t> blob) const;
  // The chunk rows of `files` (as `register_cas_chunks` writes them) and the snapshot in one
  // transaction: a snapshot costs one commit, and its rows never land without it. `rows_took`,
  // when given, receives how long writing the rows took.
  Result<void> record_encoded_snapshot(const SnapshotRecord& record, std::span<const std::uint8_t> blob,
                                       const std::vector<const FileEntry*>& files, const HashSet* known_rows,
                                       const BatchChunks* batch, std::chrono::nanoseconds* rows_took = nullptr) const;
  // A manifest as stored: its JSON in one zstd frame.
  static Result<std::vector<std::uint8_t>> encode_manifest(const StorageManifest& manifest);
  // SnapshotNotFound when the profile has no active snapshot; DanglingActiveSnapshot when it
  // names one that no longer exists.
  Result<StorageManifest> load_active_manifest(const std::string& profile_id) const;
  // The same with the snapshot's id; an unreadable manifest's error names the snapshot.
  Result<ActiveSnapshot> load_active_snapshot(const std::string& profile_id) const;
  // Every chunk hash the stored manifests reference, read in one transaction so that compaction
  // moving a manifest between the two places cannot hide it. `between_reads` is a test seam.
  Result<ReferencedHashes> referenced_chunk_hashes(const std::function<void()>& between_reads = {}) const;
  Result<void> delete_cas_chunks(const std::vector<std::string>& hashes) const;
  Result<CasStats> cas_stats() const;
  // When the database file was made (Unix seconds); none for files made by older builds.
  Result<std::optional<std::int64_t>> created_at() const;

  Result<CompactionResult> compact_legacy_manifests(std::chrono::nanoseconds budget) const;
  Result<std::uint64_t> prune_snapshots() const;
  Result<SnapshotMaintenanceReport> run_snapshot_maintenance(std::chrono::nanoseconds budget) const;

 private:
  static Result<std::uint64_t> insert_chunk_rows(Connection& c, const std::vector<const FileEntry*>& files,
                                                 const HashSet* known_rows, const BatchChunks* batch);
  Result<void> insert_snapshot(Connection& c, const SnapshotRecord& record, std::span<const std::uint8_t> blob) const;

  std::shared_ptr<ConnectionPool> pool_;
  std::uint32_t retention_;
};

// Recorded chunk sizes, looked up on connections, prepared statements and read transactions
// kept for the reader's life, so a snapshot's many deduplication hits cost no connection, parse
// or lock each. It keeps at most four connections of the shared pool whatever the number of
// threads: fewer make the workers queue for them (eight workers on two connections spent more
// time waiting than looking up), and the rest of the application keeps the pool even while two
// snapshots run.
class ChunkRowReader {
 public:
  explicit ChunkRowReader(SnapshotDb db) : db_(std::move(db)) {}
  ChunkRowReader(const ChunkRowReader&) = delete;
  ChunkRowReader& operator=(const ChunkRowReader&) = delete;
  ~ChunkRowReader() { close(); }

  struct Row {
    std::int64_t compressed_size = 0;
    std::int64_t created_at = 0;  // Unix seconds of its registration where it lies
    // The store's file-system clock (ns) when the row last vouched for its chunk; rows of older
    // builds have none.
    std::optional<std::int64_t> registered_ns;
    std::optional<PackedAt> packed;
  };
  // The chunk's row, if it has one.
  Result<std::optional<Row>> find(const std::string& hash);
  // Gives the connections back; a later lookup takes one again.
  void close();

 private:
  struct Lookup {
    PooledConnection conn;
    Statement stmt;
  };
  Result<std::unique_ptr<Lookup>> take();
  void give_back(std::unique_ptr<Lookup> l);
  // A lookup that failed or could not be made gives its place back.
  void lose_one();

  static constexpr std::size_t kMaxLookups = 4;

  SnapshotDb db_;
  std::mutex mu_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<Lookup>> free_;
  std::size_t made_ = 0;
};

}  // namespace brindlecrest::storage::cas
