#include "storage/cas/cas_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <unordered_set>

#include "core/log/log.hpp"
#include "storage/log.hpp"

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

StorageError errno_io() { return StorageError::io(std::error_code(errno, std::generic_category())); }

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

bool write_all(int fd, std::span<const std::uint8_t> data) {
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    off += static_cast<std::size_t>(n);
  }
  return true;
}

Result<void> fsync_dir(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return core::Err(errno_io());
  int rc = ::fsync(fd);
  auto e = errno;
  ::close(fd);
  if (rc != 0) return core::Err(StorageError::io(std::error_code(e, std::generic_category())));
  return core::Ok;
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

Result<bool> CasStore::existing_is_intact(const fs::path& path, const std::string& name,
                                          std::uint64_t file_size) const {
  auto recorded = TRY(db_.chunk_compressed_size(name));
  if (recorded) return static_cast<std::uint64_t>(*recorded) == file_size;
  // No row yet (its snapshot never committed, or it was stored earlier in this one): check the
  // content itself before trusting it.
  bool not_found = false;
  auto bytes = read_file(path, not_found);
  if (!bytes) return false;
  auto decoded = decompress_blob(*bytes);
  return decoded && sha256_hex(*decoded) == name;
}

Result<ChunkRef> CasStore::put_chunk(std::span<const std::uint8_t> data, StageCounters& counters) const {
  counters.chunks.fetch_add(1, std::memory_order_relaxed);
  auto t0 = Clock::now();
  std::string h = sha256_hex(data);
  auto t_hashed = Clock::now();
  StageCounters::add_duration(counters.hashing_ns, t_hashed - t0);
  fs::path path = chunk_path(root_, h);

  {
    std::lock_guard lock(shared_->mu);
    if (shared_->active_snapshots > 0) shared_->hashes.insert(h);
  }

  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    bool intact = counters.is_known(h);
    if (!intact) {
      intact = TRY(existing_is_intact(path, h, static_cast<std::uint64_t>(st.st_size)));
      if (intact) counters.note_known(h);
    }
    if (intact) {
      StageCounters::add_duration(counters.lookup_ns, Clock::now() - t_hashed);
      if (core::log::enabled(core::log::Level::kTrace, kCasTarget)) {
        core::log::trace(kCasTarget, "CAS Chunk deduplicated (skipped write)", {{"hash", h}});
      }
      return ChunkRef{h, 0, static_cast<std::uint32_t>(data.size()), static_cast<std::uint32_t>(st.st_size)};
    }
    core::log::warn(kCasTarget, "Damaged CAS chunk file rewritten", {{"hash", h}});
  } else if (errno != ENOENT) {
    return core::Err(errno_io());
  }

  auto t_lookup = Clock::now();
  StageCounters::add_duration(counters.lookup_ns, t_lookup - t_hashed);
  auto compressed = TRY(compress_chunk(data, settings_.zstd_level));
  auto t_compressed = Clock::now();
  StageCounters::add_duration(counters.compress_ns, t_compressed - t_lookup);

  fs::path tmp = path;
  tmp.replace_extension(std::to_string(::getpid()) + "-" + std::to_string(g_tmp_counter.fetch_add(1)) + ".tmp");
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool created_dirs = false;
  if (fd < 0 && errno == ENOENT) {
    std::error_code ec;
    fs::create_directories(tmp.parent_path(), ec);
    if (ec) {
      ::unlink(tmp.c_str());
      return core::Err(StorageError::io(ec));
    }
    created_dirs = true;
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  }
  if (fd < 0) {
    auto e = errno_io();
    ::unlink(tmp.c_str());
    return core::Err(std::move(e));
  }
  if (!write_all(fd, compressed) || ::fsync(fd) != 0) {
    auto e = errno_io();
    ::close(fd);
    ::unlink(tmp.c_str());
    return core::Err(std::move(e));
  }
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    auto e = errno_io();
    ::unlink(tmp.c_str());
    struct stat again {};
    if (!(::stat(path.c_str(), &again) == 0 && S_ISREG(again.st_mode))) return core::Err(std::move(e));
  }
  counters.note_known(h);
  counters.note_dir(path.parent_path());
  if (created_dirs) {
    counters.note_dir(path.parent_path().parent_path());
    counters.note_dir(root_);
  }
  StageCounters::add_duration(counters.write_ns, Clock::now() - t_compressed);
  counters.new_chunks.fetch_add(1, std::memory_order_relaxed);
  counters.new_bytes.fetch_add(compressed.size(), std::memory_order_relaxed);
  if (core::log::enabled(core::log::Level::kDebug, kCasTarget)) {
    core::log::debug(kCasTarget, "CAS Chunk stored",
              {{"hash", h}, {"raw", data.size()}, {"compressed", compressed.size()}});
  }
  return ChunkRef{h, 0, static_cast<std::uint32_t>(data.size()), static_cast<std::uint32_t>(compressed.size())};
}

Result<std::vector<ChunkRef>> CasStore::store_bytes(std::span<const std::uint8_t> data,
                                                    StageCounters& counters) const {
  if (data.empty()) {
    auto one = TRY(put_chunk(data, counters));
    return std::vector<ChunkRef>{std::move(one)};
  }
  auto t0 = Clock::now();
  std::vector<ChunkSpan> spans = cdc_.split(data);
  StageCounters::add_duration(counters.chunking_ns, Clock::now() - t0);
  auto store_one = [&](const ChunkSpan& s) -> Result<ChunkRef> {
    if (s.offset > data.size() || s.length > data.size() - s.offset) {
      return core::Err(StorageError::invalid_path("Invalid chunk slice range"));
    }
    auto ref = TRY(put_chunk(data.subspan(s.offset, s.length), counters));
    ref.offset = s.offset;
    return ref;
  };
  if (data.size() < 1024 * 1024) {
    std::vector<ChunkRef> out;
    out.reserve(spans.size());
    for (const ChunkSpan& s : spans) out.push_back(TRY(store_one(s)));
    return out;
  }
  return parallel_map(spans, store_one);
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
  std::string actual = sha256_hex(*decoded);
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

Result<void> CasStore::sync_new_dirs(StageCounters& counters) const {
  std::set<fs::path> dirs;
  {
    std::lock_guard lock(counters.dirs_mu);
    dirs.swap(counters.dirs_to_sync);
  }
  std::vector<fs::path> list(dirs.begin(), dirs.end());
  auto synced = parallel_map(list, [](const fs::path& d) -> Result<int> {
    RETURN_IF_ERROR(fsync_dir(d));
    return 0;
  });
  if (!synced) return core::Err(std::move(synced).error());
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
    if (utf8_lossy(name) != name) continue;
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
