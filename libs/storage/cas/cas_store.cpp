#include "storage/cas/cas_store.hpp"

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
  shared->fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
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

Result<Bytes> read_file(const fs::path& p, bool& not_found) {
  not_found = false;
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    not_found = errno == ENOENT;
    return core::Err(errno_io());
  }
  Bytes out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buf[64 * 1024];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto e = errno_io();
      ::close(fd);
      return core::Err(std::move(e));
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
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

// Local file systems on which syncfs writes every dirty file and its metadata to the disk.
bool syncfs_covers_every_file(decltype(statfs::f_type) type) {
  switch (static_cast<unsigned long>(type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0xF2F52010:  // f2fs
      return true;
    default:
      return false;
  }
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
  fs::create_directories(root, ec);
  if (ec) return core::Err(StorageError::io(ec));
  fs::path canonical = fs::canonical(root, ec);
  if (ec) return core::Err(StorageError::io(ec));
  auto shared = TRY(shared_root_for(canonical));
  return CasStore(root, std::move(db), settings, std::move(shared));
}

fs::path CasStore::chunk_path(const fs::path& root, std::string_view name) {
  std::string file = std::string(name) + ".zst";
  if (name.size() < 4) return root / file;
  return root / std::string(name.substr(0, 2)) / std::string(name.substr(2, 2)) / file;
}

Result<bool> CasStore::existing_is_intact(const fs::path& path, const std::string& name, std::uint64_t file_size,
                                          ChunkBatch* batch) const {
  auto recorded = batch ? TRY(batch->rows_.compressed_size(name)) : TRY(db_.chunk_compressed_size(name));
  if (recorded) {
    bool intact = static_cast<std::uint64_t>(*recorded) == file_size;
    if (intact && batch) {
      std::lock_guard lock(batch->mu_);
      batch->registered_.insert(name);
    }
    return intact;
  }
  // No row yet (its snapshot never committed, or one is committing now): check the content
  // itself before trusting it, and make it durable with the batch's own files.
  bool not_found = false;
  auto bytes = read_file(path, not_found);
  if (!bytes) return false;
  auto decoded = decompress_blob(*bytes);
  bool intact = decoded && core::sha256_hex(*decoded) == name;
  if (intact && batch) {
    std::lock_guard lock(batch->mu_);
    batch->found_unregistered_.push_back(path);
  }
  return intact;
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

  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    auto size = static_cast<std::uint64_t>(st.st_size);
    if (TRY(existing_is_intact(path, h, size, batch))) {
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

  const platform::TempFileOptions tmp_name{
      .fixed = fs::path(path).replace_extension(std::to_string(::getpid()) + "-" +
                                                std::to_string(g_tmp_counter.fetch_add(1)) + ".tmp")
                   .filename()};
  auto staged = platform::StagedFile::create(path, tmp_name);
  bool made_dirs = false;
  if (!staged && staged.error().io == std::errc::no_such_file_or_directory) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return core::Err(StorageError::io(ec));
    made_dirs = true;
    staged = platform::StagedFile::create(path, tmp_name);
  }
  if (!staged) return core::Err(platform_io(staged.error()));
  std::string_view bytes(reinterpret_cast<const char*>(compressed.data()), compressed.size());
  if (auto w = staged->write(bytes); !w) return core::Err(platform_io(w.error()));
  if (batch) {
    // In a batch the flush comes later, for all files at once; starting the write-back now lets
    // the disk work while the workers go on.
    staged->start_write_back();
    auto tmp = staged->release();
    if (!tmp) return core::Err(platform_io(tmp.error()));
    batch->settle(h, static_cast<std::uint32_t>(frame_len), ChunkBatch::Written{std::move(*tmp), path, made_dirs});
  } else {
    if (auto f = staged->flush(); !f) return core::Err(platform_io(f.error()));
    auto tmp = staged->release();
    if (!tmp) return core::Err(platform_io(tmp.error()));
    RETURN_IF_ERROR(rename_into_place(*tmp, path));
  }
  StageCounters::add_duration(counters.write_ns, Clock::now() - t_compressed);
  counters.new_chunks.fetch_add(1, std::memory_order_relaxed);
  counters.new_bytes.fetch_add(frame_len, std::memory_order_relaxed);
  if (core::log::enabled(core::log::Level::kDebug, kCasTarget)) {
    core::log::debug(kCasTarget, "CAS Chunk stored", {{"hash", h}, {"raw", data.size()}, {"compressed", frame_len}});
  }
  return static_cast<std::uint32_t>(frame_len);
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
  auto t0 = Clock::now();
  bool not_found = false;
  auto raw = read_file(chunk_path(root, name), not_found);
  if (!raw) {
    if (not_found) return core::Err(StorageError::make(StorageError::Kind::ChunkNotFound, name));
    return core::Err(std::move(raw).error());
  }
  auto t_read = Clock::now();
  StageCounters::add_duration(counters.read_ns, t_read - t0);
  auto decoded = decompress_exact(*raw, expected);
  if (!decoded) decoded = decompress_blob(*raw);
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
  auto bytes = TRY(read_chunk(root_, ref.hash, ref.uncompressed_size, counters));
  if (bytes.size() != ref.uncompressed_size) {
    return core::Err(StorageError::make(StorageError::Kind::CorruptRecord,
                                        "chunk " + ref.hash + " is " + std::to_string(bytes.size()) +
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
  return std::unique_ptr<ChunkBatch>(new ChunkBatch(fd, whole_fs, cas.database()));
}

ChunkBatch::~ChunkBatch() {
  rows_.close();
  if (!placed_) {
    for (const Written& w : written_) ::unlink(w.tmp.c_str());
  }
  ::close(root_fd_);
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

Result<void> CasStore::put_in_place(ChunkBatch& batch) const {
  std::vector<ChunkBatch::Written> written;
  std::vector<fs::path> found;
  std::uint64_t bytes = 0;
  {
    std::lock_guard lock(batch.mu_);
    written = batch.written_;
    found = batch.found_unregistered_;
    bytes = batch.written_bytes_;
  }
  if (written.empty() && found.empty()) {
    std::lock_guard lock(batch.mu_);
    batch.placed_ = true;
    return core::Ok;
  }
  bool whole_fs = batch.whole_fs_ && whole_filesystem_flush_pays(written.size(), bytes) && ::syncfs(batch.root_fd_) == 0;
  if (!whole_fs) {
    std::vector<fs::path> files;
    for (const auto& w : written) files.push_back(w.tmp);
    files.insert(files.end(), found.begin(), found.end());
    RETURN_IF_ERROR(fsync_all(files, false));
  }
  RETURN_IF_ERROR(parallel_map(written, [](const ChunkBatch::Written& w) -> Result<int> {
    RETURN_IF_ERROR(rename_into_place(w.tmp, w.final));
    return 0;
  }));
  // The new names, the folders made for them, and the names of chunks found unregistered,
  // which another creation may have only just renamed (perhaps into folders it made).
  if (!(whole_fs && ::syncfs(batch.root_fd_) == 0)) {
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
  std::lock_guard lock(batch.mu_);
  batch.placed_ = true;
  return core::Ok;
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
  for (const fs::path& p : files) {
    if (p.extension() != ".zst") continue;
    ++report.total_chunks_scanned;
    std::string name = p.stem().string();
    if (!core::is_valid_utf8(name)) continue;
    if (referenced.hashes.contains(name)) {
      ++report.active_chunks;
      continue;
    }
    if (grace_period_mins != 0) {
      auto mtime = fs::last_write_time(p, ec);
      if (!ec && now >= mtime) {
        auto age = std::chrono::duration_cast<std::chrono::seconds>(now - mtime).count();
        if (static_cast<std::uint64_t>(age) < grace_period_mins * 60) {
          ++report.active_chunks;
          continue;
        }
      }
    }
    std::uint64_t size = fs::file_size(p, ec);
    if (ec) size = 0;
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
  if (!removed.empty()) {
    auto del = db_.delete_cas_chunks(removed);
    if (!del) {
      core::log::warn(kCasTarget, "Failed to batch unregister CAS chunks from database during GC",
                {{"error", del.error().display()}, {"count", removed.size()}});
    }
  }
  report.duration_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  return report;
}

}  // namespace brindlecrest::storage::cas
