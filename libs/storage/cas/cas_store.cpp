#include "storage/cas/cas_store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <map>
#include <mutex>
#include <tuple>
#include <unordered_set>

#include "core/crypto.hpp"
#include "core/log/log.hpp"
#include "core/utf8.hpp"
#include "platform/atomic_file.hpp"
#include "storage/log.hpp"
#include "storage/cas/posix_io.hpp"

namespace fs = std::filesystem;

namespace brindlecrest::storage::cas {

using Clock = std::chrono::steady_clock;

// The state every store on one folder shares within a process.
class SharedRoot {
 public:
  ~SharedRoot() {
    if (fd >= 0) ::close(fd);
  }

  // Chunks touched by snapshots under construction, and who keeps the set alive.
  std::mutex mu;
  HashSet hashes;
  HashSet packs;  // named by creations that have not registered their chunks yet
  std::uint64_t active_snapshots = 0;
  std::uint64_t active_collections = 0;

  // The cross-process lock: read-locked while this process writes, write-locked while it
  // collects. POSIX record locks never conflict within one process, which the in-process set
  // covers instead.
  std::mutex lock_mu;
  int fd = -1;
  std::uint64_t writers = 0;
  std::uint64_t collectors = 0;

  Result<void> set_lock(short type) {
    struct flock l {};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    while (::fcntl(fd, F_SETLKW, &l) != 0) {
      if (errno == EINTR) continue;
      return core::Err(StorageError::io(std::error_code(errno, std::generic_category())));
    }
    return core::Ok;
  }

  // The store's file-system clock in ns, read back from the lock file's change time just set.
  // A change made to any file of the store afterwards gets a change time no earlier than this
  // (the system clock can run a tick ahead of file times, and some file systems keep whole
  // seconds). Set twice: where the kernel gives a file whose time was just read a finer time
  // on its next change, the second time lies after every change made before, not in the same
  // tick as them. Nullopt when the file system refuses.
  std::optional<std::int64_t> clock_ns() const {
    struct stat st {};
    for (int i = 0; i < 2; ++i) {
      if (::futimens(fd, nullptr) != 0 || ::fstat(fd, &st) != 0) return std::nullopt;
    }
    return ns_of(st.st_ctim);
  }

  std::uint64_t active_snapshots_now() {
    std::lock_guard lock(mu);
    return active_snapshots;
  }

  void end_registration(bool collection) {
    std::lock_guard lock(mu);
    auto& count = collection ? active_collections : active_snapshots;
    if (count > 0) --count;
    if (active_snapshots == 0 && active_collections == 0) hashes = HashSet{};
  }
};

namespace {

std::mutex g_roots_mu;
std::map<fs::path, std::weak_ptr<SharedRoot>> g_roots;

Result<std::shared_ptr<SharedRoot>> shared_root_for(const fs::path& canonical) {
  std::lock_guard lock(g_roots_mu);
  auto it = g_roots.find(canonical);
  if (it != g_roots.end()) {
    if (auto live = it->second.lock()) return live;
  }
  auto shared = std::make_shared<SharedRoot>();
  fs::path lock_path = canonical / ".lock";
  shared->fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kOwnerOnlyFile);
  if (shared->fd < 0) return core::Err(StorageError::io(std::error_code(errno, std::generic_category())));
  g_roots[canonical] = shared;
  return shared;
}

std::atomic<std::uint64_t> g_tmp_counter{0};

// How a batch is made durable. A flush per file costs a journal commit per file and per folder;
// one flush of the whole file system costs one commit, plus writing whatever else waits to be
// written. So the whole file system is flushed when little else waits, and always from this
// many files on, where one by one costs more than the rest could.
constexpr std::size_t kManyFiles = 1024;
constexpr std::uint64_t kOthersDirtyBytes = 128ull << 20;

// Bytes waiting to be written to the disks, machine-wide, or nullopt when unknown.
std::optional<std::uint64_t> dirty_bytes() {
  int fd = ::open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buf[8192];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  buf[n] = '\0';
  std::uint64_t total = 0;
  int seen = 0;
  for (const char* key : {"\nDirty:", "\nWriteback:"}) {
    const char* at = std::strstr(buf, key);
    if (!at) continue;
    total += std::strtoull(at + std::strlen(key), nullptr, 10) * 1024;
    ++seen;
  }
  if (seen != 2) return std::nullopt;
  return total;
}

bool whole_filesystem_flush_pays(std::size_t files, std::uint64_t bytes) {
  if (files >= kManyFiles) return true;
  auto dirty = dirty_bytes();
  return dirty && *dirty <= bytes + kOthersDirtyBytes;
}

// The whole file into `out` (its size set to the file's length). False on any failure, with
// `not_found` telling a missing file apart.
bool read_file_into(const fs::path& p, Bytes& out, bool& not_found, int* error = nullptr) {
  not_found = false;
  OwnedFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  auto fail = [&] {
    not_found = errno == ENOENT;
    if (error) *error = errno;
    return false;
  };
  if (fd.fd < 0) return fail();
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0) return fail();
  std::size_t size = 0;
  out.resize(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)) + 1);
  while (true) {
    if (size == out.size()) out.resize(out.size() * 2);
    ssize_t n = ::read(fd.fd, out.data() + size, out.size() - size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail();
    }
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  out.resize(size);
  return true;
}

Result<Bytes> read_file(const fs::path& p, bool& not_found) {
  Bytes out;
  int error = 0;
  if (!read_file_into(p, out, not_found, &error)) {
    return core::Err(StorageError::io(std::error_code(error, std::generic_category())));
  }
  return out;
}

StorageError platform_io(const platform::PlatformError& e) { return StorageError::io(e.io); }

Result<void> fsync_all(const std::vector<fs::path>& paths, bool directories) {
  auto synced = parallel_map(paths, [directories](const fs::path& p) -> Result<int> {
    if (auto r = platform::sync_path(p, directories); !r) return core::Err(platform_io(r.error()));
    return 0;
  });
  if (!synced) return core::Err(std::move(synced).error());
  return core::Ok;
}

// Replaces any file at `path`; losing a race to another writer of the same chunk is success.
Result<void> rename_into_place(const fs::path& tmp, const fs::path& path) {
  auto moved = platform::replace_file(tmp, path);
  if (moved) return core::Ok;
  auto e = platform_io(moved.error());
  struct stat again {};
  if (::stat(path.c_str(), &again) == 0 && S_ISREG(again.st_mode)) return core::Ok;
  return core::Err(std::move(e));
}

// A new file of the store under its temporary name ("<name>.<pid>-<counter>.tmp"), its folders
// made when missing (`made_dirs`).
struct StoreFile {
  platform::StagedFile file;
  bool made_dirs = false;
};
Result<StoreFile> stage_in_store(const fs::path& path) {
  const platform::TempFileOptions tmp_name{
      .fixed =
          fs::path(path)
              .replace_extension(std::to_string(::getpid()) + "-" + std::to_string(g_tmp_counter.fetch_add(1)) + ".tmp")
              .filename(),
      .mode = kOwnerOnlyFile};
  auto staged = platform::StagedFile::create(path, tmp_name);
  bool made_dirs = false;
  if (!staged && staged.error().io == std::errc::no_such_file_or_directory) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return core::Err(StorageError::io(path.parent_path().string() + ": " + ec.message()));
    made_dirs = true;
    staged = platform::StagedFile::create(path, tmp_name);
  }
  if (!staged) return core::Err(platform_io(staged.error()));
  return StoreFile{std::move(*staged), made_dirs};
}

// Local file systems on which syncfs writes every dirty file and its metadata to the disk.
bool syncfs_covers_every_file(decltype(statfs::f_type) type) {
  switch (static_cast<unsigned long>(type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0xF2F52010:  // f2fs
      return true;
    default: return false;
  }
}

// The process id in a temporary chunk or pack file's name ("<name>.<pid>-<counter>.tmp"), or
// nullopt for any other name.
std::optional<pid_t> temporary_chunk_pid(std::string_view name) {
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos || !name.ends_with(".tmp") ||
      !(is_chunk_name(name.substr(0, dot)) || CasStore::is_pack_name(name.substr(0, dot)))) {
    return std::nullopt;
  }
  if (name.size() < dot + 1 + 4) return std::nullopt;
  std::string_view mid = name.substr(dot + 1, name.size() - dot - 1 - 4);
  auto dash = mid.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == mid.size()) return std::nullopt;
  auto digits = [](std::string_view v) {
    return std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(mid.substr(0, dash)) || !digits(mid.substr(dash + 1)) || dash > 9) return std::nullopt;
  return static_cast<pid_t>(std::stol(std::string(mid.substr(0, dash))));
}

}  // namespace

SnapshotRegistration::~SnapshotRegistration() {
  if (!root_) return;
  root_->end_registration(false);
  std::lock_guard lock(root_->lock_mu);
  if (root_->writers > 0) --root_->writers;
  if (root_->writers == 0 && root_->collectors == 0) (void)root_->set_lock(F_UNLCK);
}

CasStore::CasStore(fs::path root, SnapshotDb db, CasSettings s, std::shared_ptr<SharedRoot> shared)
    : root_(std::move(root)),
      db_(std::move(db)),
      shared_(std::move(shared)),
      settings_(s),
      cdc_(s.min_chunk_size, s.avg_chunk_size, s.max_chunk_size) {}

Result<CasStore> CasStore::open(const fs::path& root, SnapshotDb db, CasSettings settings) {
  std::error_code ec;
  const bool existed = fs::exists(fs::symlink_status(root, ec));
  fs::create_directories(root, ec);
  if (ec) return core::Err(StorageError::io(ec));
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

void ChunkBatch::checked_intact(const std::string& name, const std::optional<PackedAt>& at) {
  {
    std::lock_guard lock(mu_);
    registered_.insert(name);
  }
  std::lock_guard lock(pack_mu_);
  chunks_.checked.emplace(name, at);
}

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

Result<void> CasStore::write_pack(ChunkBatch& batch, ChunkBatch::OpenPack pack) const {
  // Under its own name at once: no row names the pack before it is durable, and until then the
  // batch removes it on failure, or collection once it is older than its grace period.
  fs::path path = pack_path(root_, pack.name);
  auto create = [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kOwnerOnlyFile); };
  OwnedFd fd(create());
  bool made_dirs = false;
  if (fd.fd < 0 && errno == ENOENT) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return core::Err(StorageError::io(path.parent_path().string() + ": " + ec.message()));
    made_dirs = true;
    fd.fd = create();
  }
  if (fd.fd < 0)
    return core::Err(
        StorageError::io(path.string() + ": " + std::error_code(errno, std::generic_category()).message()));
  std::size_t off = 0;
  while (off < pack.bytes.size()) {
    ssize_t n = ::write(fd.fd, pack.bytes.data() + off, pack.bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto e = StorageError::io(path.string() + ": " + std::error_code(errno, std::generic_category()).message());
      ::unlink(path.c_str());
      return core::Err(std::move(e));
    }
    off += static_cast<std::size_t>(n);
  }
  // The flush comes later, for the batch's files at once; the disk starts on this one now.
  (void)::sync_file_range(fd.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  {
    // Whole: the batch owns the file from here, and removes it unless it is put in place.
    std::lock_guard lock(batch.mu_);
    batch.written_.push_back(ChunkBatch::Written{pack.name, path, path, made_dirs, std::move(pack.hashes)});
    batch.written_bytes_ += pack.bytes.size();
  }
  return place_round(batch);
}

std::optional<ChunkBatch::OpenPack> ChunkBatch::add_to_pack(const std::string& hash,
                                                            std::span<const std::uint8_t> frame,
                                                            std::uint64_t pack_bytes) {
  std::lock_guard lock(pack_mu_);
  if (pack_.name.empty()) {
    // 64 random bits: every chunk row names its pack, so a short name keeps the table small.
    pack_.name = core::sha256_hex(core::random_uuid_v4() + std::to_string(::getpid()) + "-" +
                                  std::to_string(g_tmp_counter.fetch_add(1)))
                     .substr(0, CasStore::kPackNameLength);
    pack_.bytes.reserve(pack_bytes + frame.size());
    own_packs_.push_back(pack_.name);
    std::lock_guard shared_lock(shared_->mu);
    shared_->packs.insert(pack_.name);
  }
  chunks_.packed[hash] = PackedAt{pack_.name, pack_.bytes.size(), static_cast<std::uint32_t>(frame.size())};
  pack_.bytes.insert(pack_.bytes.end(), frame.begin(), frame.end());
  pack_.hashes.push_back(hash);
  if (pack_.bytes.size() < pack_bytes) return std::nullopt;
  return std::exchange(pack_, OpenPack{});
}

std::optional<ChunkBatch::OpenPack> ChunkBatch::take_pack() {
  std::lock_guard lock(pack_mu_);
  if (pack_.name.empty()) return std::nullopt;
  return std::exchange(pack_, OpenPack{});
}

std::optional<struct stat> ChunkBatch::pack_status(const fs::path& path, const std::string& name) {
  {
    std::lock_guard lock(pack_mu_);
    if (auto it = pack_status_.find(name); it != pack_status_.end()) return it->second;
  }
  struct stat st {};
  std::optional<struct stat> found;
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) found = st;
  std::lock_guard lock(pack_mu_);
  pack_status_.emplace(name, found);
  return found;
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

Result<std::unique_ptr<ChunkBatch>> ChunkBatch::open(const CasStore& cas) {
  int fd = ::open(cas.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return core::Err(errno_io());
  struct statfs fs_info {};
  bool whole_fs = ::fstatfs(fd, &fs_info) == 0 && syncfs_covers_every_file(fs_info.f_type);
  std::unique_ptr<ChunkBatch> batch(new ChunkBatch(fd, whole_fs, cas.database()));
  batch->damaged_ = cas.damaged_chunks();
  batch->shared_ = cas.shared_;
  batch->chunks_.checking_since_ns = cas.shared_->clock_ns();
  return batch;
}

ChunkBatch::~ChunkBatch() {
  rows_.close();
  // The files still here were never put in place.
  for (const Written& w : written_) ::unlink(w.tmp.c_str());
  ::close(root_fd_);
  // The creation has registered the chunks of its packs, or failed: collection may judge them.
  if (shared_ && !own_packs_.empty()) {
    std::lock_guard lock(shared_->mu);
    for (const std::string& p : own_packs_) shared_->packs.erase(p);
  }
}

std::optional<std::uint32_t> ChunkBatch::claim(const std::string& hash) {
  Shard& sh = shard(hash);
  std::unique_lock lock(sh.mu);
  while (true) {
    auto [it, inserted] = sh.known.try_emplace(hash);
    if (inserted) return std::nullopt;
    if (it->second.state == State::kReady) return it->second.compressed;
    if (it->second.state == State::kAbandoned) {
      it->second.state = State::kClaimed;
      return std::nullopt;
    }
    // Another worker is writing or checking the same chunk: its answer serves this one too.
    sh.cv.wait(lock);
  }
}

void ChunkBatch::settle(const std::string& hash, std::uint32_t compressed, std::optional<Written> written) {
  if (written) {
    std::lock_guard lock(mu_);
    written_.push_back(std::move(*written));
    written_bytes_ += compressed;
  }
  Shard& sh = shard(hash);
  {
    std::lock_guard lock(sh.mu);
    sh.known[hash] = Known{State::kReady, compressed};
  }
  sh.cv.notify_all();
}

void ChunkBatch::abandon(const std::string& hash) {
  Shard& sh = shard(hash);
  {
    std::lock_guard lock(sh.mu);
    sh.known[hash].state = State::kAbandoned;
  }
  sh.cv.notify_all();
}

Result<void> CasStore::place(ChunkBatch& batch, std::vector<ChunkBatch::Written> written, std::uint64_t bytes,
                             const std::vector<fs::path>& found) const {
  if (written.empty() && found.empty()) return core::Ok;
  // On failure the files not yet renamed go back to the batch, which removes them.
  struct GiveBack {
    ChunkBatch& batch;
    std::vector<ChunkBatch::Written>& written;
    bool done = false;
    ~GiveBack() {
      if (done) return;
      std::lock_guard lock(batch.mu_);
      batch.written_.insert(batch.written_.end(), written.begin(), written.end());
    }
  } give_back{batch, written};
  bool whole_fs =
      batch.whole_fs_ && whole_filesystem_flush_pays(written.size(), bytes) && ::syncfs(batch.root_fd_) == 0;
  if (!whole_fs) {
    std::vector<fs::path> files;
    for (const auto& w : written) files.push_back(w.tmp);
    files.insert(files.end(), found.begin(), found.end());
    RETURN_IF_ERROR(fsync_all(files, false));
  }
  // Packs are written under their own names (nothing finds a pack but by a row, and its rows
  // come after this), so only chunk files of their own are renamed.
  const bool renames = std::any_of(written.begin(), written.end(), [](const auto& w) { return w.tmp != w.final; });
  RETURN_IF_ERROR(parallel_map(written, [](const ChunkBatch::Written& w) -> Result<int> {
    if (w.tmp != w.final) RETURN_IF_ERROR(rename_into_place(w.tmp, w.final));
    return 0;
  }));
  // The new names, the folders made for them, and the names of chunks found unregistered,
  // which another creation may have only just renamed (perhaps into folders it made). A flush
  // of the whole file system before any rename of ours covered all but our renames.
  if (!(whole_fs && (!renames || ::syncfs(batch.root_fd_) == 0))) {
    std::vector<fs::path> dirs;
    bool made_dirs = !found.empty();
    for (const auto& w : written) {
      dirs.push_back(w.final.parent_path());
      if (w.made_dirs) dirs.push_back(w.final.parent_path().parent_path());
      made_dirs = made_dirs || w.made_dirs;
    }
    for (const auto& f : found) {
      dirs.push_back(f.parent_path());
      dirs.push_back(f.parent_path().parent_path());
    }
    if (made_dirs) dirs.push_back(root_);
    std::sort(dirs.begin(), dirs.end());
    dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
    RETURN_IF_ERROR(fsync_all(dirs, true));
  }
  give_back.done = true;
  // A chunk known to be damaged or missing is sound again once its new file is in place.
  for (const auto& w : written) {
    if (batch.damaged_.contains(w.hash)) clear_damaged(w.hash);
    for (const std::string& h : w.packed) {
      if (batch.damaged_.contains(h)) clear_damaged(h);
    }
  }
  return core::Ok;
}

Result<void> CasStore::place_round(ChunkBatch& batch) const {
  std::vector<ChunkBatch::Written> written;
  std::uint64_t bytes = 0;
  {
    std::unique_lock lock(batch.mu_);
    auto due = [&] {
      return batch.written_.size() >= ChunkBatch::kRoundFiles || batch.written_bytes_ >= ChunkBatch::kRoundBytes;
    };
    // While one round is put in place the workers go on writing, up to a second round.
    while (batch.round_running_ && batch.written_.size() >= ChunkBatch::kRoundFiles) batch.round_done_.wait(lock);
    if (batch.round_running_ || !due()) return core::Ok;
    batch.round_running_ = true;
    written.swap(batch.written_);
    bytes = std::exchange(batch.written_bytes_, 0);
  }
  auto placed = place(batch, std::move(written), bytes, {});
  {
    std::lock_guard lock(batch.mu_);
    batch.round_running_ = false;
  }
  batch.round_done_.notify_all();
  return placed;
}

Result<void> CasStore::put_in_place(ChunkBatch& batch) const {
  if (auto last = batch.take_pack()) RETURN_IF_ERROR(write_pack(batch, std::move(*last)));
  std::vector<ChunkBatch::Written> written;
  std::vector<fs::path> found;
  std::uint64_t bytes = 0;
  {
    std::lock_guard lock(batch.mu_);
    written.swap(batch.written_);
    found = batch.found_unregistered_;
    bytes = std::exchange(batch.written_bytes_, 0);
  }
  RETURN_IF_ERROR(place(batch, std::move(written), bytes, found));
  // After the last write and rename of the batch's files.
  auto placed = shared_->clock_ns();
  std::lock_guard lock(batch.pack_mu_);
  batch.chunks_.placed_ns = placed;
  return core::Ok;
}

void CasStore::protect(const std::vector<std::string>& hashes) const {
  if (hashes.empty()) return;
  std::lock_guard lock(shared_->mu);
  if (shared_->active_snapshots == 0) return;
  shared_->hashes.insert(hashes.begin(), hashes.end());
}

Result<std::uint64_t> CasStore::find_damaged_chunks() const {
  std::vector<fs::path> files;
  std::error_code ec;
  fs::recursive_directory_iterator it(root_, fs::directory_options::none, ec), end;
  if (ec) return core::Err(StorageError::io(root_.string() + ": " + ec.message()));
  for (; it != end; it.increment(ec)) {
    if (ec) return core::Err(StorageError::io(root_.string() + ": " + ec.message()));
    if (it->path().extension() == ".zst" && it->symlink_status(ec).type() == fs::file_type::regular) {
      files.push_back(it->path());
    }
  }
  std::atomic<std::uint64_t> damaged{0};
  auto checked = parallel_map(files, [&](const fs::path& p) -> Result<int> {
    std::string name = p.stem().string();
    if (!is_chunk_name(name)) return 0;
    StageCounters c;
    auto bytes = read_chunk(root_, name, 0, c);
    if (!bytes && bytes.error().kind != StorageError::Kind::Io) {
      mark_damaged(name);
      damaged.fetch_add(1, std::memory_order_relaxed);
    }
    return 0;
  });
  if (!checked) return core::Err(std::move(checked).error());
  // The packed chunks, read pack by pack in the order they lie.
  std::vector<std::pair<std::string, PackedAt>> packed;
  for (auto& [hash, at] : TRY(db_.packed_chunks())) packed.emplace_back(hash, at);
  std::sort(packed.begin(), packed.end(), [](const auto& a, const auto& b) {
    return std::tie(a.second.pack, a.second.offset) < std::tie(b.second.pack, b.second.offset);
  });
  PackReader packs(root_);
  auto checked_packed = parallel_map(packed, [&](const std::pair<std::string, PackedAt>& p) -> Result<int> {
    StageCounters c;
    auto bytes = packs.read(p.first, p.second, 0, c);
    if (!bytes && bytes.error().kind != StorageError::Kind::Io) {
      mark_damaged(p.first);
      damaged.fetch_add(1, std::memory_order_relaxed);
    }
    return 0;
  });
  if (!checked_packed) return core::Err(std::move(checked_packed).error());
  return damaged.load();
}

fs::path CasStore::damaged_marker(std::string_view name) const { return root_ / "damaged" / std::string(name); }

void CasStore::mark_damaged(const std::string& name) const {
  if (!is_chunk_name(name)) return;
  std::error_code ec;
  fs::create_directories(root_ / "damaged", ec);
  OwnedFd fd(::open(damaged_marker(name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, kOwnerOnlyFile));
}

void CasStore::clear_damaged(const std::string& name) const { ::unlink(damaged_marker(name).c_str()); }

HashSet CasStore::damaged_chunks() const {
  HashSet out;
  DIR* d = ::opendir((root_ / "damaged").c_str());
  if (!d) return out;
  while (const dirent* e = ::readdir(d)) {
    if (is_chunk_name(e->d_name)) out.insert(e->d_name);
  }
  ::closedir(d);
  return out;
}

Result<SnapshotRegistration> CasStore::begin_snapshot() const {
  {
    std::lock_guard lock(shared_->lock_mu);
    if (shared_->writers == 0 && shared_->collectors == 0) RETURN_IF_ERROR(shared_->set_lock(F_RDLCK));
    ++shared_->writers;
  }
  std::lock_guard lock(shared_->mu);
  ++shared_->active_snapshots;
  return SnapshotRegistration(shared_);
}

Result<CasGcReport> CasStore::collect_garbage(bool dry_run, std::uint64_t grace_period_mins,
                                              const GcHooks& hooks) const {
  auto start = Clock::now();
  {
    std::lock_guard lock(shared_->mu);
    ++shared_->active_collections;
  }
  {
    std::lock_guard lock(shared_->lock_mu);
    if (shared_->collectors == 0) {
      auto locked = shared_->set_lock(F_WRLCK);
      if (!locked) {
        shared_->end_registration(true);
        return core::Err(std::move(locked).error());
      }
    }
    ++shared_->collectors;
  }
  struct End {
    SharedRoot* r;
    ~End() {
      {
        std::lock_guard lock(r->lock_mu);
        if (r->collectors > 0) --r->collectors;
        if (r->collectors == 0) (void)r->set_lock(r->writers > 0 ? F_RDLCK : F_UNLCK);
      }
      r->end_registration(true);
    }
  } end{shared_.get()};

  auto referenced = TRY(db_.referenced_chunk_hashes());
  if (hooks.after_referenced) hooks.after_referenced();
  CasGcReport report;
  report.dry_run = dry_run;
  report.unreadable_manifests = referenced.unreadable_manifests;
  bool may_delete = !dry_run && referenced.unreadable_manifests == 0;
  if (!dry_run && !may_delete) {
    core::log::warn(kCasTarget, "CAS garbage collection removed nothing: some snapshot manifests are unreadable",
                    {{"count", referenced.unreadable_manifests}});
  }
  auto now = fs::file_time_type::clock::now();
  // A file stored before the database was made, which the database has no row of, was stored for
  // another database: one that was lost and that this one, made empty in its place, replaced.
  // Only that database could tell whether its snapshots still need the file.
  const auto db_made = TRY(db_.created_at());
  std::optional<ChunkRowReader> rows;
  std::uint64_t unknown_bytes = 0;
  auto stored_before_db = [&](const fs::path& p) {
    if (!db_made) return false;
    struct stat st {};
    return ::stat(p.c_str(), &st) != 0 || st.st_mtim.tv_sec < *db_made;
  };
  auto unknown_chunk = [&](const fs::path& p, const std::string& name) -> Result<bool> {
    if (!stored_before_db(p)) return false;
    if (!rows) rows.emplace(db_);
    return !TRY(rows->find(name)).has_value();
  };

  // Links are never followed: a link to a folder outside the store, or back into it, is skipped.
  std::vector<fs::path> files;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(root_, ec))) {
    fs::recursive_directory_iterator it(root_, fs::directory_options::none, ec), endit;
    if (ec) return core::Err(StorageError::io(ec));
    for (; it != endit; it.increment(ec)) {
      if (ec) return core::Err(StorageError::io(ec));
      auto st = it->symlink_status(ec);
      if (ec) return core::Err(StorageError::io(ec));
      if (fs::is_regular_file(st)) files.push_back(it->path());
    }
    if (ec) return core::Err(StorageError::io(ec));
  }

  std::vector<std::string> removed;
  std::uint64_t temp_removed = 0, temp_bytes = 0;
  const std::uint64_t grace_seconds = grace_period_mins * 60;
  // The age of a file by its last write, or nullopt when unknown or in the future.
  auto age_of = [&](const fs::path& p) -> std::optional<std::uint64_t> {
    auto mtime = fs::last_write_time(p, ec);
    if (ec || now < mtime) return std::nullopt;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - mtime).count());
  };
  for (const fs::path& p : files) {
    if (p.extension() == ".tmp") {
      // A chunk file a creation was writing when it was killed. The creations of other processes
      // cannot be running (they wait for this collection); this process's own may be.
      auto pid = temporary_chunk_pid(p.filename().string());
      if (dry_run || !pid || (*pid == ::getpid() && shared_->active_snapshots_now() > 0)) continue;
      if (grace_seconds != 0) {
        auto age = age_of(p);
        if (!age || *age < grace_seconds) continue;
      }
      std::uint64_t size = fs::file_size(p, ec);
      if (::unlink(p.c_str()) == 0) {
        ++temp_removed;
        temp_bytes += ec ? 0 : size;
      }
      continue;
    }
    if (p.extension() != ".zst") continue;
    ++report.total_chunks_scanned;
    std::string name = p.stem().string();
    if (!core::is_valid_utf8(name)) continue;
    if (referenced.hashes.contains(name)) {
      ++report.active_chunks;
      continue;
    }
    if (grace_seconds != 0) {
      if (auto age = age_of(p); age && *age < grace_seconds) {
        ++report.active_chunks;
        continue;
      }
    }
    std::uint64_t size = fs::file_size(p, ec);
    if (ec) size = 0;
    if (TRY(unknown_chunk(p, name))) {
      ++report.active_chunks;
      ++report.unknown_to_database;
      unknown_bytes += size;
      continue;
    }
    if (dry_run) {
      ++report.reclaimed_chunks;
      report.reclaimed_bytes += size;
      continue;
    }
    if (!may_delete) {
      ++report.active_chunks;
      continue;
    }
    std::lock_guard lock(shared_->mu);
    if (shared_->hashes.contains(name)) {
      ++report.active_chunks;
      continue;
    }
    if (::unlink(p.c_str()) == 0) {
      removed.push_back(name);
      ++report.reclaimed_chunks;
      report.reclaimed_bytes += size;
    } else {
      core::log::warn(kCasTarget, "Failed to remove orphaned CAS chunk file during GC",
                      {{"path", p.string()}, {"error", std::error_code(errno, std::generic_category()).message()}});
    }
  }
  // Packs: one is removed with its rows once none of its chunks is referenced; a pack without
  // rows (its creation was killed or failed before registering them) goes too. A pack a
  // creation is still writing or registering is left alone.
  auto packed_rows = TRY(db_.packed_chunks());
  std::unordered_map<std::string, std::vector<const std::string*>> by_pack;
  for (const auto& [hash, at] : packed_rows) by_pack[at.pack].push_back(&hash);
  for (const fs::path& p : files) {
    if (p.extension() != ".pack") continue;
    std::string name = p.stem().string();
    if (!is_pack_name(name)) continue;
    const auto& hashes = by_pack[name];
    report.total_chunks_scanned += hashes.size();
    bool live =
        std::any_of(hashes.begin(), hashes.end(), [&](const std::string* h) { return referenced.hashes.contains(*h); });
    if (!live && grace_seconds != 0) {
      if (auto age = age_of(p); !age || *age < grace_seconds) live = true;
    }
    if (live || (!dry_run && !may_delete)) {
      report.active_chunks += hashes.size();
      continue;
    }
    std::uint64_t size = fs::file_size(p, ec);
    if (ec) size = 0;
    if (hashes.empty() && stored_before_db(p)) {
      ++report.unknown_to_database;
      unknown_bytes += size;
      continue;
    }
    if (dry_run) {
      report.reclaimed_chunks += hashes.size();
      report.reclaimed_bytes += size;
      continue;
    }
    std::lock_guard lock(shared_->mu);
    if (shared_->packs.contains(name) ||
        std::any_of(hashes.begin(), hashes.end(), [&](const std::string* h) { return shared_->hashes.contains(*h); })) {
      report.active_chunks += hashes.size();
      continue;
    }
    // The rows go first: a pack without rows is removed by the next collection if this one
    // stops between the two.
    if (auto rows = db_.delete_pack_rows(name); !rows) {
      core::log::warn(kCasTarget, "Failed to unregister a CAS pack during GC",
                      {{"pack", name}, {"error", rows.error().display()}});
      continue;
    }
    if (::unlink(p.c_str()) == 0) {
      report.reclaimed_chunks += hashes.size();
      report.reclaimed_bytes += size;
    } else {
      core::log::warn(kCasTarget, "Failed to remove an orphaned CAS pack during GC",
                      {{"path", p.string()}, {"error", std::error_code(errno, std::generic_category()).message()}});
    }
  }
  if (rows) rows->close();
  if (report.unknown_to_database > 0) {
    core::log::warn(kCasTarget,
                    "CAS garbage collection kept chunk files stored before the database was made, which it does not "
                    "know; they belong to a database that was lost",
                    {{"count", report.unknown_to_database}, {"bytes", unknown_bytes}});
  }
  if (temp_removed > 0) {
    core::log::info(kCasTarget, "Removed temporary chunk files left by interrupted snapshots",
                    {{"count", temp_removed}, {"bytes", temp_bytes}});
  }
  if (!removed.empty()) {
    auto del = db_.delete_cas_chunks(removed);
    if (!del) {
      core::log::warn(kCasTarget, "Failed to batch unregister CAS chunks from database during GC",
                      {{"error", del.error().display()}, {"count", removed.size()}});
    }
  }
  report.duration_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  return report;
}

}  // namespace brindlecrest::storage::cas
