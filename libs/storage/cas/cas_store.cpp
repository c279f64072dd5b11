#include "storage/cas/cas_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>

#include "core/crypto.hpp"
#include "core/log/log.hpp"
#include "storage/log.hpp"
#include "storage/cas/chunk_files.hpp"
#include "storage/cas/posix_io.hpp"
#include "storage/cas/shared_root.hpp"
#include "platform/owner_only.hpp"

namespace fs = std::filesystem;

namespace brindlecrest::storage::cas {

using Clock = std::chrono::steady_clock;

CasStore::CasStore(fs::path root, SnapshotDb db, CasSettings s, std::shared_ptr<SharedRoot> shared)
    : root_(std::move(root)),
      db_(std::move(db)),
      shared_(std::move(shared)),
      settings_(s),
      cdc_(s.min_chunk_size, s.avg_chunk_size, s.max_chunk_size) {}

Result<CasStore> CasStore::open(const fs::path& root, SnapshotDb db, CasSettings settings) {
  std::error_code ec;
  const bool existed = fs::exists(fs::symlink_status(root, ec));
  if (auto made = platform::create_owner_only_dirs(root); !made) return core::Err(StorageError::io(made.error().io));
  if (!existed) fs::permissions(root, static_cast<fs::perms>(kOwnerOnlyDir), ec);
  fs::path canonical = fs::canonical(root, ec);
  if (ec) return core::Err(StorageError::io(ec));
  auto shared = TRY(shared_root_for(canonical));
  return CasStore(root, std::move(db), settings, std::move(shared));
}

bool CasStore::holds_chunks(const fs::path& root) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    const auto& p = it->path();
    if ((p.extension() == ".pack" || p.extension() == ".zst") && it->is_regular_file(ec)) return true;
  }
  return false;
}

fs::path CasStore::chunk_path(const fs::path& root, std::string_view name) {
  std::string file = std::string(name) + ".zst";
  if (name.size() < 4) return root / file;
  return root / std::string(name.substr(0, 2)) / std::string(name.substr(2, 2)) / file;
}

bool CasStore::is_pack_name(std::string_view name) {
  return name.size() == kPackNameLength &&
         std::all_of(name.begin(), name.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

fs::path CasStore::pack_path(const fs::path& root, std::string_view name) {
  std::string file = std::string(name) + ".pack";
  if (name.size() < 2) return root / "packs" / file;
  return root / "packs" / std::string(name.substr(0, 2)) / file;
}

namespace {

// Whether a chunk file or pack is unchanged since its row vouched for it. A row's time is the
// store's own file-system clock, read once the chunk was sound, so a later change gets a change
// time no earlier than it; an equal one may be a change within the same clock tick and counts
// as one. Rows of older builds hold whole seconds of the system clock: their file must have
// changed in an earlier second.
bool unchanged_since_row(const struct stat& st, const ChunkRowReader::Row& row) {
  if (row.registered_ns) return ns_of(st.st_ctim) < *row.registered_ns;
  return st.st_ctim.tv_sec < row.created_at;
}

}  // namespace

Result<bool> CasStore::packed_is_intact(const std::string& name, const ChunkRowReader::Row& row,
                                        std::span<const std::uint8_t> data, ChunkBatch& batch,
                                        StageCounters& counters) const {
  // As for a chunk in a file of its own: a pack is never changed once in place, so one that
  // holds the row's place and nothing changed since the row vouched for it is trusted;
  // otherwise the frame is read and compared.
  const PackedAt& at = *row.packed;
  if (!is_pack_name(at.pack)) return false;
  auto st = batch.pack_status(pack_path(root_, at.pack), at.pack);
  if (!st || at.offset + at.length > static_cast<std::uint64_t>(st->st_size)) return false;
  if (!batch.damaged_.contains(name) && static_cast<std::uint64_t>(row.compressed_size) == at.length &&
      unchanged_since_row(*st, row)) {
    std::lock_guard lock(batch.mu_);
    batch.registered_.insert(name);
    return true;
  }
  counters.checked_chunks.fetch_add(1, std::memory_order_relaxed);
  OwnedFd fd(::open(pack_path(root_, at.pack).c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.fd < 0) return false;
  thread_local Bytes raw, decoded;
  raw.resize(at.length);
  if (::pread(fd.fd, raw.data(), at.length, static_cast<off_t>(at.offset)) != static_cast<ssize_t>(at.length)) {
    return false;
  }
  if (decoded.size() < data.size() + 1) decoded.resize(data.size() + 1);
  auto n = decompress_into(raw, std::span(decoded.data(), data.size() + 1));
  bool intact = n && *n == data.size() && std::equal(data.begin(), data.end(), decoded.begin());
  if (intact) batch.checked_intact(name, at);
  return intact;
}

Result<bool> CasStore::existing_is_intact(const fs::path& path, const std::string& name, const struct stat& st,
                                          std::span<const std::uint8_t> data, ChunkBatch* batch,
                                          const std::optional<ChunkRowReader::Row>& row,
                                          StageCounters& counters) const {
  // A chunk file is never changed once in place. One whose row has its size and which nothing
  // changed since its row vouched for it is the file that was written (or read back) and is
  // trusted without a read: reading every reused chunk doubled the time of an incremental
  // snapshot on a cold cache. Damage that leaves the file's times alone is found by reading the
  // store (a restore, `find_damaged_chunks`), which records it: a recorded chunk, and any other
  // file, is compared with the bytes being saved before it is reused.
  if (batch) {
    if (row && !batch->damaged_.contains(name) &&
        static_cast<std::uint64_t>(row->compressed_size) == static_cast<std::uint64_t>(st.st_size) &&
        unchanged_since_row(st, *row)) {
      std::lock_guard lock(batch->mu_);
      batch->registered_.insert(name);
      return true;
    }
  }
  counters.checked_chunks.fetch_add(1, std::memory_order_relaxed);
  thread_local Bytes raw, decoded;
  bool not_found = false;
  if (!read_file_into(path, raw, not_found)) return false;
  if (decoded.size() < data.size() + 1) decoded.resize(data.size() + 1);
  auto n = decompress_into(raw, std::span(decoded.data(), data.size() + 1));
  bool intact = n && *n == data.size() && std::equal(data.begin(), data.end(), decoded.begin());
  if (!intact || !batch) return intact;
  // A chunk with a row was made durable before its row was written. One without a row may have
  // only just been renamed by another creation: it is made durable with the batch's own files.
  if (row) {
    batch->checked_intact(name, std::nullopt);
  } else {
    std::lock_guard lock(batch->mu_);
    batch->found_unregistered_.push_back(path);
  }
  return true;
}

Result<ChunkRef> CasStore::put_chunk(std::span<const std::uint8_t> data, StageCounters& counters,
                                     ChunkBatch* batch) const {
  counters.chunks.fetch_add(1, std::memory_order_relaxed);
  auto t0 = Clock::now();
  std::string h = core::sha256_hex(data);
  auto t_hashed = Clock::now();
  StageCounters::add_duration(counters.hashing_ns, t_hashed - t0);
  fs::path path = chunk_path(root_, h);

  {
    // The node is made before the store-wide lock is taken, so the lock covers no allocation.
    HashSet one{h};
    auto node = one.extract(one.begin());
    std::lock_guard lock(shared_->mu);
    if (shared_->active_snapshots > 0) shared_->hashes.insert(std::move(node));
  }

  auto deduplicated = [&](std::uint32_t compressed) {
    StageCounters::add_duration(counters.lookup_ns, Clock::now() - t_hashed);
    if (core::log::enabled(core::log::Level::kTrace, kCasTarget)) {
      core::log::trace(kCasTarget, "CAS Chunk deduplicated (skipped write)", {{"hash", h}});
    }
    return ChunkRef{h, 0, static_cast<std::uint32_t>(data.size()), compressed};
  };
  if (batch) {
    if (auto known = batch->claim(h)) return deduplicated(*known);
  }
  // The batch's claim on `h` is ours from here; give it up on every failure.
  struct Claim {
    ChunkBatch* batch;
    const std::string& hash;
    bool settled = false;
    ~Claim() {
      if (batch && !settled) batch->abandon(hash);
    }
  } claim{batch, h};

  std::optional<ChunkRowReader::Row> row;
  if (batch) row = TRY(batch->rows_.find(h));
  if (row && row->packed) {
    if (TRY(packed_is_intact(h, *row, data, *batch, counters))) {
      batch->settle(h, row->packed->length, std::nullopt);
      claim.settled = true;
      return deduplicated(row->packed->length);
    }
    core::log::warn(kCasTarget, "Damaged or missing packed CAS chunk stored again",
                    {{"hash", h}, {"pack", row->packed->pack}});
  } else if (struct stat st{}; ::stat(path.c_str(), &st) == 0) {
    auto size = static_cast<std::uint64_t>(st.st_size);
    if (TRY(existing_is_intact(path, h, st, data, batch, row, counters))) {
      if (batch) batch->settle(h, static_cast<std::uint32_t>(size), std::nullopt);
      claim.settled = true;
      return deduplicated(static_cast<std::uint32_t>(size));
    }
    core::log::warn(kCasTarget, "Damaged CAS chunk file rewritten", {{"hash", h}});
  } else if (errno != ENOENT) {
    return core::Err(errno_io());
  }
  StageCounters::add_duration(counters.lookup_ns, Clock::now() - t_hashed);
  auto compressed = TRY(write_chunk(data, h, path, counters, batch));
  claim.settled = true;
  return ChunkRef{h, 0, static_cast<std::uint32_t>(data.size()), compressed};
}

Result<std::uint32_t> CasStore::write_chunk(std::span<const std::uint8_t> data, const std::string& h,
                                            const fs::path& path, StageCounters& counters, ChunkBatch* batch) const {
  auto t_lookup = Clock::now();
  thread_local Bytes frame;
  if (std::size_t bound = compress_bound(data.size()); frame.size() < bound) frame.resize(bound);
  std::size_t frame_len = TRY(compress_chunk_to(data, settings_.zstd_level, frame));
  std::span<const std::uint8_t> compressed(frame.data(), frame_len);
  auto t_compressed = Clock::now();
  StageCounters::add_duration(counters.compress_ns, t_compressed - t_lookup);
  if (batch && settings_.pack_bytes > 0) {
    auto full = batch->add_to_pack(h, compressed, settings_.pack_bytes);
    batch->settle(h, static_cast<std::uint32_t>(frame_len), std::nullopt);
    if (full) RETURN_IF_ERROR(write_pack(*batch, std::move(*full)));
    StageCounters::add_duration(counters.write_ns, Clock::now() - t_compressed);
    counters.new_chunks.fetch_add(1, std::memory_order_relaxed);
    counters.new_bytes.fetch_add(frame_len, std::memory_order_relaxed);
    return static_cast<std::uint32_t>(frame_len);
  }

  auto [staged, made_dirs] = TRY(stage_in_store(path));
  std::string_view bytes(reinterpret_cast<const char*>(compressed.data()), compressed.size());
  if (auto w = staged.write(bytes); !w) return core::Err(platform_io(w.error()));
  if (batch) {
    // In a batch the flush comes later, for all files at once; starting the write-back now lets
    // the disk work while the workers go on.
    staged.start_write_back();
    auto tmp = staged.release();
    if (!tmp) return core::Err(platform_io(tmp.error()));
    {
      std::lock_guard lock(batch->pack_mu_);
      batch->chunks_.loose.insert(h);
    }
    batch->settle(h, static_cast<std::uint32_t>(frame_len), ChunkBatch::Written{h, std::move(*tmp), path, made_dirs});
    // A killed creation leaves its unnamed files behind: the batch names them in rounds.
    RETURN_IF_ERROR(place_round(*batch));
  } else {
    if (auto f = staged.flush(); !f) return core::Err(platform_io(f.error()));
    auto tmp = staged.release();
    if (!tmp) return core::Err(platform_io(tmp.error()));
    RETURN_IF_ERROR(rename_into_place(*tmp, path));
    clear_damaged(h);
  }
  StageCounters::add_duration(counters.write_ns, Clock::now() - t_compressed);
  counters.new_chunks.fetch_add(1, std::memory_order_relaxed);
  counters.new_bytes.fetch_add(frame_len, std::memory_order_relaxed);
  if (core::log::enabled(core::log::Level::kDebug, kCasTarget)) {
    core::log::debug(kCasTarget, "CAS Chunk stored", {{"hash", h}, {"raw", data.size()}, {"compressed", frame_len}});
  }
  return static_cast<std::uint32_t>(frame_len);
}

Result<std::shared_ptr<const OwnedFd>> PackReader::fd_of(const std::string& pack) {
  std::lock_guard lock(mu_);
  if (auto it = fds_.find(pack); it != fds_.end()) return it->second;
  auto fd = std::make_shared<OwnedFd>(::open(CasStore::pack_path(root_, pack).c_str(), O_RDONLY | O_CLOEXEC));
  if (fd->fd < 0 && errno != ENOENT) return core::Err(errno_io());
  // Restores read a pack mostly in order, one worker after another.
  if (fd->fd >= 0) (void)::posix_fadvise(fd->fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  if (fds_.size() >= kOpenPacks) fds_.clear();
  fds_.emplace(pack, fd);
  return std::shared_ptr<const OwnedFd>(std::move(fd));
}

Result<Bytes> PackReader::read(const std::string& name, const PackedAt& at, std::size_t expected,
                               StageCounters& counters) {
  if (!is_chunk_name(name) || !CasStore::is_pack_name(at.pack)) {
    return core::Err(StorageError::make(StorageError::Kind::CorruptRecord, "Invalid chunk name: " + name));
  }
  auto t0 = Clock::now();
  auto open = TRY(fd_of(at.pack));
  const int fd = open->fd;
  if (fd < 0) return core::Err(StorageError::make(StorageError::Kind::ChunkNotFound, name + " (pack " + at.pack + ")"));
  Bytes raw(at.length);
  std::size_t got = 0;
  while (got < raw.size()) {
    ssize_t n = ::pread(fd, raw.data() + got, raw.size() - got, static_cast<off_t>(at.offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::Err(errno_io());
    }
    if (n == 0) {
      return core::Err(
          StorageError::make(StorageError::Kind::ChunkNotFound, name + " (pack " + at.pack + " ends before it)"));
    }
    got += static_cast<std::size_t>(n);
  }
  StageCounters::add_duration(counters.read_ns, Clock::now() - t0);
  return CasStore::decode_chunk(raw, name, expected, counters);
}

std::vector<ChunkSpan> CasStore::cut(std::span<const std::uint8_t> data, StageCounters& counters) const {
  if (data.empty()) return {ChunkSpan{0, 0}};  // an empty buffer is one empty chunk
  auto t0 = Clock::now();
  std::vector<ChunkSpan> spans = cdc_.split(data);
  StageCounters::add_duration(counters.chunking_ns, Clock::now() - t0);
  return spans;
}

Result<ChunkRef> CasStore::put_span(std::span<const std::uint8_t> data, const ChunkSpan& s, StageCounters& counters,
                                    ChunkBatch* batch) const {
  if (s.offset > data.size() || s.length > data.size() - s.offset) {
    return core::Err(StorageError::invalid_path("Invalid chunk slice range"));
  }
  auto ref = TRY(put_chunk(data.subspan(s.offset, s.length), counters, batch));
  ref.offset = s.offset;
  return ref;
}

Result<std::vector<ChunkRef>> CasStore::store_spans(std::span<const std::uint8_t> data,
                                                    const std::vector<ChunkSpan>& spans, StageCounters& counters,
                                                    ChunkBatch* batch) const {
  std::vector<ChunkRef> out;
  out.reserve(spans.size());
  for (const ChunkSpan& s : spans) out.push_back(TRY(put_span(data, s, counters, batch)));
  return out;
}

Result<std::vector<ChunkRef>> CasStore::store_bytes(std::span<const std::uint8_t> data, StageCounters& counters,
                                                    ChunkBatch* batch) const {
  std::vector<ChunkSpan> spans = cut(data, counters);
  if (data.size() < 1024 * 1024) return store_spans(data, spans, counters, batch);
  return parallel_map(spans, [&](const ChunkSpan& s) { return put_span(data, s, counters, batch); });
}

Result<Bytes> CasStore::read_chunk(const fs::path& root, const std::string& name, std::size_t expected,
                                   StageCounters& counters) {
  // A name from a manifest becomes a path: only the hash form may.
  if (!is_chunk_name(name)) {
    return core::Err(StorageError::make(StorageError::Kind::CorruptRecord, "Invalid chunk name: " + name));
  }
  auto t0 = Clock::now();
  bool not_found = false;
  auto raw = read_file(chunk_path(root, name), not_found);
  if (!raw) {
    if (not_found) return core::Err(StorageError::make(StorageError::Kind::ChunkNotFound, name));
    return core::Err(std::move(raw).error());
  }
  StageCounters::add_duration(counters.read_ns, Clock::now() - t0);
  return decode_chunk(*raw, name, expected, counters);
}

Result<Bytes> CasStore::decode_chunk(std::span<const std::uint8_t> frame, const std::string& name, std::size_t expected,
                                     StageCounters& counters) {
  auto t_read = Clock::now();
  auto decoded = decompress_exact(frame, expected);
  if (!decoded) decoded = decompress_blob(frame);
  if (!decoded) return core::Err(std::move(decoded).error());
  auto t_dec = Clock::now();
  StageCounters::add_duration(counters.decompress_ns, t_dec - t_read);
  std::string actual = core::sha256_hex(*decoded);
  StageCounters::add_duration(counters.hashing_ns, Clock::now() - t_dec);
  counters.chunks.fetch_add(1, std::memory_order_relaxed);
  if (actual != name) return core::Err(StorageError::checksum_mismatch(name, name, actual));
  return std::move(decoded).value();
}

Result<Bytes> CasStore::fetch_chunk(const ChunkRef& ref, StageCounters& counters) const {
  PackReader none(root_);
  return fetch_chunk(ref, counters, nullptr, none);
}

Result<Bytes> CasStore::fetch_chunk(const ChunkRef& ref, StageCounters& counters, const PackedAt* at,
                                    PackReader& packs) const {
  auto bytes = at ? TRY(packs.read(ref.hash, *at, ref.uncompressed_size, counters))
                  : TRY(read_chunk(root_, ref.hash, ref.uncompressed_size, counters));
  if (bytes.size() != ref.uncompressed_size) {
    return core::Err(StorageError::make(StorageError::Kind::CorruptRecord, "chunk " + ref.hash + " is " +
                                                                               std::to_string(bytes.size()) +
                                                                               " bytes, its manifest entry says " +
                                                                               std::to_string(ref.uncompressed_size)));
  }
  return bytes;
}

}  // namespace brindlecrest::storage::cas
