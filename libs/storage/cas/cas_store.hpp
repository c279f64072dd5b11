#pragma once

#include <sys/stat.h>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "storage/cas/codec.hpp"
#include "storage/cas/db.hpp"
#include "storage/error.hpp"
#include "storage/cas/fastcdc.hpp"
#include "storage/cas/manifest.hpp"
#include "storage/cas/parallel.hpp"
#include "storage/cas/posix_io.hpp"

namespace brindlecrest::storage::cas {

struct CasSettings {
  std::uint64_t min_chunk_size = 16 * 1024;
  std::uint64_t avg_chunk_size = 64 * 1024;
  std::uint64_t max_chunk_size = 256 * 1024;
  std::int32_t zstd_level = 3;
  // The chunks a snapshot writes go into pack files of about this size, shared by many chunks:
  // a tree of small files then costs a few files in the store, not one per chunk, and restoring
  // it reads them in order. 0 stores one file per chunk, the layout of earlier stores, which are
  // read either way.
  std::uint64_t pack_bytes = 8ull << 20;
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
  // Chunk files and packs stored before the database was made that it has no row of, kept (and
  // counted active): they belong to a database that was lost, which this one replaced.
  std::uint64_t unknown_to_database = 0;
};

// What a collection calls on: test seams, and room to make.
struct GcHooks {
  std::function<void()> after_referenced;  // once the referenced set is read
  // On a full disk the rows of what is removed cannot be deleted (SQLite needs room even for
  // that), and a pack goes only once its rows have: this gives up room kept back for it, and
  // answers whether it did.
  std::function<bool()> make_room;
};

class SharedRoot;
class CasStore;

// The chunk files one snapshot creation writes. They stay under their temporary names until a
// round of them (or `CasStore::put_in_place`, for the rest) is flushed to the disk together,
// renamed into place and the folders flushed: a rename never exposes a partial file, and no row
// or manifest names a chunk before it is durable. Packs are written under their own names, as
// only rows lead to them. Also remembers the chunks the creation already wrote or checked,
// so a repeat costs neither a second write nor a second check. Safe to share between workers.
class ChunkBatch {
 public:
  // Chunk files are put in place in rounds of this many files or bytes, so that a creation that
  // is killed leaves at most about a round of them unnamed.
  static constexpr std::size_t kRoundFiles = 512;
  static constexpr std::uint64_t kRoundBytes = 64ull << 20;
  // Io when the store folder cannot be opened.
  static Result<std::unique_ptr<ChunkBatch>> open(const CasStore& cas);
  ChunkBatch(const ChunkBatch&) = delete;
  ChunkBatch& operator=(const ChunkBatch&) = delete;
  // Removes the temporary files of a batch that was never put in place.
  ~ChunkBatch();

  // Hands the database connection back once no more chunks come.
  void close_rows() { rows_.close(); }
  // Chunks found in place with a matching row. While the creation is registered with the store
  // no collection can remove them, so their rows stay until it has registered its own.
  const HashSet& registered() const { return registered_; }
  // Where the chunks this batch wrote are, and the chunks it read back; complete once it is put
  // in place.
  const BatchChunks& chunks() const { return chunks_; }

 private:
  friend class CasStore;
  ChunkBatch(int root_fd, bool whole_fs, SnapshotDb db)
      : root_fd_(root_fd), whole_fs_(whole_fs), rows_(std::move(db)) {}

  enum class State { kClaimed, kReady, kAbandoned };
  struct Known {
    State state = State::kClaimed;
    std::uint32_t compressed = 0;
  };
  struct Written {
    std::string hash;                  // of the chunk, or the pack's name
    std::filesystem::path tmp, final;  // the same for a pack, which is written under its own name
    bool made_dirs = false;            // its folder levels were made for it
    std::vector<std::string> packed;   // the chunks a pack holds
  };
  // The pack being filled, then handed to one worker to write.
  struct OpenPack {
    std::string name;
    Bytes bytes;
    std::vector<std::string> hashes;
  };
  // The size of a chunk this batch already holds, or nullopt when the caller now owns writing
  // or checking it (waits while another worker does).
  std::optional<std::uint32_t> claim(const std::string& hash);
  void settle(const std::string& hash, std::uint32_t compressed, std::optional<Written> written);
  void abandon(const std::string& hash);
  // A chunk with a row, read back at `at` (nullopt: its own file) and found intact.
  void checked_intact(const std::string& hash, const std::optional<PackedAt>& at);
  // Adds a frame to the open pack; answers the pack once it is full.
  std::optional<OpenPack> add_to_pack(const std::string& hash, std::span<const std::uint8_t> frame,
                                      std::uint64_t pack_bytes);
  // The open pack, if it holds anything.
  std::optional<OpenPack> take_pack();
  // The status of a pack in the store, looked up once per batch; nullopt when it is missing.
  std::optional<struct stat> pack_status(const std::filesystem::path& path, const std::string& name);

  // The chunks met so far, split by name so that workers seldom wait on each other's lock.
  struct Shard {
    std::mutex mu;
    std::condition_variable cv;
    std::unordered_map<std::string, Known> known;
  };
  Shard& shard(const std::string& hash) { return shards_[std::hash<std::string>{}(hash) % shards_.size()]; }

  int root_fd_;
  bool whole_fs_;  // one flush of the file system covers every file
  ChunkRowReader rows_;
  std::array<Shard, 16> shards_;
  mutable std::mutex mu_;  // the lists below
  std::vector<Written> written_;
  std::uint64_t written_bytes_ = 0;
  std::vector<std::filesystem::path> found_unregistered_;  // intact by content, no row yet
  HashSet registered_;
  bool round_running_ = false;
  std::condition_variable round_done_;
  HashSet damaged_;  // marked damaged when the batch opened
  std::shared_ptr<SharedRoot> shared_;
  std::mutex pack_mu_;  // the members below
  OpenPack pack_;
  BatchChunks chunks_;
  std::vector<std::string> own_packs_;  // named by this batch; no collection takes them meanwhile
  std::unordered_map<std::string, std::optional<struct stat>> pack_status_;
};

// Pack files opened once for many reads (a restore, a damage check). Safe to share between workers.
class PackReader {
 public:
  explicit PackReader(std::filesystem::path root) : root_(std::move(root)) {}
  PackReader(const PackReader&) = delete;
  PackReader& operator=(const PackReader&) = delete;
  // Reads and verifies one packed chunk: ChunkNotFound when its pack is gone or too short, Io,
  // Zstd or ChecksumMismatch.
  Result<Bytes> read(const std::string& name, const PackedAt& at, std::size_t expected, StageCounters& counters);

 private:
  // At most this many packs stay open; a reader keeps its pack open while it reads.
  static constexpr std::size_t kOpenPacks = 128;
  Result<std::shared_ptr<const OwnedFd>> fd_of(const std::string& pack);
  std::filesystem::path root_;
  std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<const OwnedFd>> fds_;  // a negative one: the pack is missing
};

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

// Chunks named by the SHA-256 of their bytes, each one zstd frame: in a pack file under
// root/packs/ab/<name>.pack at the place its row names, or in a file of its own under
// root/ab/cd/<hash>.zst (chunks stored without a batch, and stores of the older layout).
// Every store opened on one folder in a process shares one record of the chunks that snapshots
// under construction touch, and one cross-process lock file (shared by writers, exclusive for
// collection) so that a second process on the same store cannot collect chunks in flight.
class CasStore {
 public:
  // Io when the root cannot be created or its lock file opened.
  static Result<CasStore> open(const std::filesystem::path& root, SnapshotDb db, CasSettings settings = {});

  // Whether the store at `root` holds any chunk (a pack or a chunk file of its own); false for a
  // missing or unreadable folder. Stops at the first one found.
  static bool holds_chunks(const std::filesystem::path& root);

  static std::filesystem::path chunk_path(const std::filesystem::path& root, std::string_view name);
  // Where the pack file `name` lies: root/packs/ab/<name>.pack.
  static std::filesystem::path pack_path(const std::filesystem::path& root, std::string_view name);
  // Whether `name` has the form of a pack name: 16 lowercase hex digits.
  static constexpr std::size_t kPackNameLength = 16;
  static bool is_pack_name(std::string_view name);

  const std::filesystem::path& root() const { return root_; }
  const SnapshotDb& database() const { return db_; }
  const CasSettings& settings() const { return settings_; }

  // Stores one chunk unless an intact copy is already there. Without a batch the file is flushed
  // and renamed into place at once; with one it waits in the batch for `put_in_place`.
  Result<ChunkRef> put_chunk(std::span<const std::uint8_t> data, StageCounters& counters,
                             ChunkBatch* batch = nullptr) const;
  // Cuts a file's bytes into chunks and stores them; an empty buffer is one empty chunk.
  Result<std::vector<ChunkRef>> store_bytes(std::span<const std::uint8_t> data, StageCounters& counters,
                                            ChunkBatch* batch = nullptr) const;
  const FastCdc& chunker() const { return cdc_; }
  // Where a file's bytes are cut into chunks; an empty buffer is one empty chunk.
  std::vector<ChunkSpan> cut(std::span<const std::uint8_t> data, StageCounters& counters) const;
  // One chunk of `data` (already cut) stored, its offset filled in.
  Result<ChunkRef> put_span(std::span<const std::uint8_t> data, const ChunkSpan& span, StageCounters& counters,
                            ChunkBatch* batch) const;
  // The chunks of `data` (already cut) stored on the calling thread, offsets filled in.
  Result<std::vector<ChunkRef>> store_spans(std::span<const std::uint8_t> data, const std::vector<ChunkSpan>& spans,
                                            StageCounters& counters, ChunkBatch* batch) const;
  // Reads and verifies one chunk: ChunkNotFound, Io, Zstd or ChecksumMismatch.
  static Result<Bytes> read_chunk(const std::filesystem::path& root, const std::string& name, std::size_t expected,
                                  StageCounters& counters);
  // read_chunk, then CorruptRecord when the length differs from the reference.
  Result<Bytes> fetch_chunk(const ChunkRef& ref, StageCounters& counters) const;
  // The same from the pack `at` names when it is set.
  Result<Bytes> fetch_chunk(const ChunkRef& ref, StageCounters& counters, const PackedAt* at, PackReader& packs) const;
  // Verifies a chunk's zstd frame against its name; `expected` is its length when known (else 0).
  static Result<Bytes> decode_chunk(std::span<const std::uint8_t> frame, const std::string& name, std::size_t expected,
                                    StageCounters& counters);
  // Makes a batch's chunk files durable and puts them under their names; then flushes the
  // folders, so that the chunks the batch found (perhaps just written by another creation) are
  // durable too. Run before anything that names them is registered or committed.
  Result<void> put_in_place(ChunkBatch& batch) const;

  // Records that a chunk was found damaged or missing, so that no snapshot reuses a file entry
  // naming it without reading the file again; storing the chunk anew clears the record. Best
  // effort: a record that cannot be written leaves the chunk as it was.
  void mark_damaged(const std::string& name) const;
  // The chunks recorded as damaged or missing.
  HashSet damaged_chunks() const;
  // Reads every chunk file and records those whose bytes do not match their name; answers how
  // many it found. Io when the store cannot be listed.
  Result<std::uint64_t> find_damaged_chunks() const;

  // Keeps the chunks a registered creation names without storing them from a concurrent
  // collection, as storing them would.
  void protect(const std::vector<std::string>& hashes) const;

  // Registers a snapshot creation; waits while another process collects garbage.
  Result<SnapshotRegistration> begin_snapshot() const;

  // Removes the chunk files and packs no stored manifest references (a dry run only counts
  // them), sparing those younger than the grace period, those of creations in progress, and
  // those older than the database that it has no row of.
  Result<CasGcReport> collect_garbage(bool dry_run, std::uint64_t grace_period_mins, const GcHooks& hooks = {}) const;
  Result<CasStats> stats() const { return db_.cas_stats(); }

 private:
  friend class ChunkBatch;
  CasStore(std::filesystem::path root, SnapshotDb db, CasSettings s, std::shared_ptr<SharedRoot> shared);
  Result<bool> existing_is_intact(const std::filesystem::path& path, const std::string& name, const struct stat& st,
                                  std::span<const std::uint8_t> data, ChunkBatch* batch,
                                  const std::optional<ChunkRowReader::Row>& row, StageCounters& counters) const;
  Result<bool> packed_is_intact(const std::string& name, const ChunkRowReader::Row& row,
                                std::span<const std::uint8_t> data, ChunkBatch& batch, StageCounters& counters) const;
  Result<void> write_pack(ChunkBatch& batch, ChunkBatch::OpenPack pack) const;
  Result<void> place(ChunkBatch& batch, std::vector<ChunkBatch::Written> written, std::uint64_t bytes,
                     const std::vector<std::filesystem::path>& found) const;
  Result<void> place_round(ChunkBatch& batch) const;
  std::filesystem::path damaged_marker(std::string_view name) const;
  void clear_damaged(const std::string& name) const;
  Result<std::uint32_t> write_chunk(std::span<const std::uint8_t> data, const std::string& hash,
                                    const std::filesystem::path& path, StageCounters& counters,
                                    ChunkBatch* batch) const;

  std::filesystem::path root_;
  SnapshotDb db_;
  std::shared_ptr<SharedRoot> shared_;
  CasSettings settings_;
  FastCdc cdc_;
};

}  // namespace brindlecrest::storage::cas
