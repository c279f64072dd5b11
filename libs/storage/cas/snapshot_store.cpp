#include "storage/cas/snapshot_store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <thread>
#include <tuple>

#include <fmt/format.h>

#include "core/crypto.hpp"
#include "core/log/log.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "storage/log.hpp"
#include "storage/cas/sanitizer.hpp"
#include "storage/cas/store_files.hpp"
#include "storage/cas/workers.hpp"
#include "storage/cas/posix_io.hpp"
#include "storage/cas/error_context.hpp"
#include "core/async/cancellation.hpp"
#include "platform/owner_only.hpp"

namespace fs = std::filesystem;

namespace brindlecrest::storage::cas {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kLargeFileChunks = 8;
// Large files restored at once: bounds the descriptors a restore holds open.
constexpr std::size_t kLargeFilesPerWave = 64;
// How long the workers stay awake for the work of a snapshot or restore that has begun.
constexpr auto kWorkersWake = std::chrono::milliseconds(5);

std::uint64_t ms_since(Clock::time_point t) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}
std::uint64_t ns_to_ms(const std::atomic<std::uint64_t>& ns) { return ns.load() / 1'000'000; }

// An I/O error that names the path.
StorageError path_error(const fs::path& path, int error) {
  return StorageError::io(path.string(), std::error_code(error, std::generic_category()));
}

StorageError cancelled(std::string what) { return StorageError::make(StorageError::Kind::Cancelled, std::move(what)); }

struct DirCloser {
  DIR* dir;
  ~DirCloser() { ::closedir(dir); }
};

// What a walk found: the files, and the folders with their permission bits, each before what
// lies in it.
struct Walked {
  std::vector<WalkEntry> files;
  std::vector<DirEntry> dirs;
};

// Depth first in listing order. Links are skipped rather than followed: a link could lead out of
// the folder or back into it, and the browser's own lock links are not data. Works on folder
// descriptors, one status call per file and folder: a profile folder has hundreds of small
// files, and the walk is a fixed cost of every snapshot. Relative paths keep the names' bytes as
// they are. Folders that only hold what snapshots leave out (caches) are not recorded.
Result<void> walk_dir(int dir_fd, const fs::path& dir, const std::string& rel_dir, Walked& out,
                      const core::async::CancellationToken& cancel) {
  DIR* d = ::fdopendir(dir_fd);
  if (!d) {
    auto e = path_error(dir, errno);
    ::close(dir_fd);
    return core::Err(std::move(e));
  }
  DirCloser closer{d};
  if (cancel.is_cancelled()) return core::Err(cancelled("snapshot creation"));
  while (true) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (!e) {
      if (errno != 0) return core::Err(path_error(dir, errno));
      return core::Ok;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = e->d_type;
    struct stat st {};
    if (type == DT_UNKNOWN || type == DT_REG) {
      if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // removed since it was listed
        return core::Err(path_error(dir / name, errno));
      }
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    std::string rel = rel_dir.empty() ? std::string(name) : rel_dir + "/" + std::string(name);
    if (type == DT_DIR) {
      int sub = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        if (errno == ENOENT) continue;                     // a folder that vanished contributes nothing
        if (errno == ELOOP || errno == ENOTDIR) continue;  // replaced by a link or a file since
        return core::Err(path_error(dir / name, errno));
      }
      if (snapshot_includes(rel + "/") && path_components(rel)) {
        struct stat dir_st {};
        if (::fstat(sub, &dir_st) != 0) {
          auto err = path_error(dir / name, errno);
          ::close(sub);
          return core::Err(std::move(err));
        }
        DirEntry& entry = out.dirs.emplace_back();
        entry.set_path(rel);
        entry.permissions = static_cast<std::uint32_t>(dir_st.st_mode) & kPermissionBits;
      }
      RETURN_IF_ERROR(walk_dir(sub, dir / name, rel, out, cancel));
      continue;
    }
    if (type != DT_REG) continue;  // links, sockets, fifos and devices hold no profile data
    if (!snapshot_includes(rel)) continue;
    // Nothing is stored that restore would refuse (a name from a listing always passes here).
    if (!path_components(rel)) continue;
    out.files.push_back({dir / name, std::move(rel), static_cast<std::uint64_t>(st.st_size),
                         static_cast<std::uint64_t>(st.st_ino), ns_of(st.st_mtim), ns_of(st.st_ctim),
                         static_cast<std::uint32_t>(st.st_mode) & kPermissionBits});
  }
}

Result<void> walk(const fs::path& source, Walked& out, const core::async::CancellationToken& cancel) {
  int fd = ::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return core::Ok;
    return core::Err(path_error(source, errno));
  }
  return walk_dir(fd, source, "", out, cancel);
}

// The previous snapshot's entry for a file the walk found unchanged (size, both times and inode
// as recorded), whose chunks are all sound as far as the store knows.
class Reuse {
 public:
  Reuse(const StorageManifest* previous, const HashSet& damaged) : damaged_(damaged) {
    if (!previous) return;
    for (const FileEntry& f : previous->files) {
      if (!f.inode || !f.modified_ns || !f.changed_ns) continue;
      if (auto bytes = f.path_bytes()) by_path_.emplace(std::move(*bytes), &f);
    }
  }
  const FileEntry* find(const WalkEntry& w) const {
    auto it = by_path_.find(w.relative_path);
    if (it == by_path_.end()) return nullptr;
    const FileEntry& f = *it->second;
    if (f.size != w.size || *f.inode != w.inode || *f.modified_ns != w.modified_ns || *f.changed_ns != w.changed_ns) {
      return nullptr;
    }
    std::uint64_t total = 0;
    for (const ChunkRef& c : f.chunks) {
      if (!is_chunk_name(c.hash) || damaged_.contains(c.hash)) return nullptr;
      total += c.uncompressed_size;
    }
    return total == f.size && !f.chunks.empty() ? &f : nullptr;
  }

 private:
  const HashSet& damaged_;
  std::unordered_map<std::string, const FileEntry*> by_path_;
};

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// Component-wise containment; `inner` equal to `outer` counts as inside.
bool is_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty() && std::next(o) == outer.end()) break;  // trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

Result<void> write_fd(int fd, std::span<const std::uint8_t> data) {
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::Err(errno_io());
    }
    off += static_cast<std::size_t>(n);
  }
  return core::Ok;
}

Result<void> pwrite_fd(int fd, std::span<const std::uint8_t> data, std::uint64_t at) {
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::pwrite(fd, data.data() + off, data.size() - off, static_cast<off_t>(at + off));
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::Err(errno_io());
    }
    off += static_cast<std::size_t>(n);
  }
  return core::Ok;
}

// A value computed on a pool thread while the caller goes on (or at `get` when no pool thread
// has taken it yet). What `fn` throws is thrown again by `get`.
template <class T>
class OnPool {
 public:
  explicit OnPool(std::function<T()> fn) : fn_(std::move(fn)), run_(workers().start(1, [this] { run(); })) {}
  OnPool(const OnPool&) = delete;
  OnPool& operator=(const OnPool&) = delete;
  ~OnPool() { run_->finish(false); }
  T get() {
    run_->finish(true);
    if (thrown_) std::rethrow_exception(thrown_);
    return std::move(*result_);
  }

 private:
  void run() {
    try {
      result_.emplace(fn_());
    } catch (...) {
      thrown_ = std::current_exception();
    }
  }
  std::function<T()> fn_;
  std::optional<T> result_;
  std::exception_ptr thrown_;
  std::shared_ptr<core::async::BlockingPool::Run> run_;
};

// The process's file-creation mask, read without changing it (umask() would, for a moment, for
// every thread); a mask that cannot be read counts as masking everything, so that every mode is
// set explicitly.
mode_t creation_mask() {
  int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0777;
  char buf[4096];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return 0777;
  buf[n] = '\0';
  const char* at = std::strstr(buf, "\nUmask:");
  if (!at) return 0777;
  return static_cast<mode_t>(std::strtoul(at + 8, nullptr, 8)) & 0777;
}

Result<Bytes> encode(const StorageManifest& m) {
  try {
    return SnapshotDb::encode_manifest(m);
  } catch (const std::exception& e) {
    return core::Err(StorageError::io(std::string("manifest encoding failed: ") + e.what()));
  }
}

}  // namespace

bool snapshot_includes(std::string_view relative_path) {
  std::string slash(relative_path);
  for (char& c : slash) {
    if (is_path_separator(c)) c = '/';
  }
  static constexpr std::string_view kExcludedPrefixes[] = {"ShaderCache",
                                                           "GrShaderCache",
                                                           "Crashpad",
                                                           "BrowserMetrics",
                                                           "Safe Browsing",
                                                           "component_crx_cache/",
                                                           "extensions_crx_cache/",
                                                           "GPUPersistentCache/",
                                                           "GraphiteDawnCache/",
                                                           "proxy_auth_ext/",
                                                           "runtime/",
                                                           "Default/Cache",
                                                           "Default/Code Cache",
                                                           "Default/GPUCache",
                                                           "Default/DawnCache",
                                                           "Default/GrShaderCache",
                                                           "Default/ShaderCache",
                                                           "Default/Crashpad",
                                                           "Default/safety_hub",
                                                           "Default/GPUPersistentCache/",
                                                           "Default/DawnWebGPUCache/",
                                                           "Default/DawnGraphiteCache/",
                                                           "Default/Shared Dictionary/"};
  for (std::string_view p : kExcludedPrefixes) {
    if (starts_with(slash, p)) return false;
  }
  std::string_view name = slash;
  if (auto pos = name.rfind('/'); pos != std::string_view::npos) name = name.substr(pos + 1);
  static constexpr std::string_view kExcludedNames[] = {
      "lockfile",        "parent.lock",        "SingletonLock",        "SingletonCookie",
      "SingletonSocket", "DevToolsActivePort", ".brindlecrest-session"};
  for (std::string_view n : kExcludedNames) {
    if (name == n) return false;
  }
  if (ends_with(name, ".tmp")) return false;
  if (ends_with(name, ".log")) {
    std::string_view stem = name.substr(0, name.size() - 4);
    bool numbered = !stem.empty() && std::all_of(stem.begin(), stem.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!numbered) return false;
  }
  if (starts_with(name, "DumpStack.log")) return false;
  return true;
}

Result<SnapshotRecord> SnapshotStore::create_snapshot(const std::string& profile_id, const fs::path& source_dir,
                                                      const std::string& note) {
  return create_snapshot(profile_id, source_dir, note, core::async::CancellationToken(), SnapshotOptions{});
}

Result<SnapshotRecord> SnapshotStore::create_snapshot(const std::string& profile_id, const fs::path& source_dir,
                                                      const std::string& note,
                                                      const core::async::CancellationToken& cancel,
                                                      const SnapshotOptions& options) {
  std::error_code ec;
  auto source_status = fs::status(source_dir, ec);
  if (ec || !fs::exists(source_status))
    return core::Err(StorageError::invalid_path("Staging dir does not exist: " + source_dir.string()));
  auto t_start = Clock::now();
  // The workers wake while the folder is listed.
  workers().expect_work(kWorkersWake);
  // Registered before the previous snapshot is read: no collection may run between reading its
  // entries and protecting their chunks.
  auto registration = TRY(cas_.begin_snapshot());
  // The previous snapshot's entries serve the files that did not change since; they are read on
  // a pool thread while the folder is listed. One that cannot be read serves none: everything
  // is read.
  std::optional<OnPool<std::optional<ActiveSnapshot>>> loading;
  if (!options.full_read) {
    loading.emplace([this, &profile_id]() -> std::optional<ActiveSnapshot> {
      auto active = database_.load_active_snapshot(profile_id);
      if (!active) return std::nullopt;
      return std::move(*active);
    });
  }
  Walked walked;
  RETURN_IF_ERROR(walk(source_dir, walked, cancel));
  const std::vector<WalkEntry>& entries = walked.files;
  std::uint64_t walk_ms = ms_since(t_start);
  if (options.after_walk) options.after_walk();

  std::optional<StorageManifest> previous;
  if (loading) {
    if (auto active = loading->get()) {
      apply_restored(profile_id, active->snapshot_id, active->manifest);
      previous = std::move(active->manifest);
    }
  }
  HashSet damaged = previous ? cas_.damaged_chunks() : HashSet{};
  Reuse reuse(previous ? &*previous : nullptr, damaged);
  std::vector<const FileEntry*> reused(entries.size(), nullptr);
  std::vector<WalkEntry> to_read;
  std::vector<std::string> reused_chunks;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (const FileEntry* e = reuse.find(entries[i])) {
      reused[i] = e;
      for (const ChunkRef& c : e->chunks) reused_chunks.push_back(c.hash);
    } else {
      to_read.push_back(entries[i]);
    }
  }
  // A collection running now must keep the chunks these entries name, as it keeps stored ones.
  cas_.protect(reused_chunks);

  StageCounters counters;
  auto t_store = Clock::now();
  auto batch = TRY(ChunkBatch::open(cas_));
  auto stored = TRY(store_files(cas_, to_read, counters, *batch, [&cancel] { return cancel.is_cancelled(); }));
  batch->close_rows();
  for (const fs::path& gone : stored.vanished) {
    core::log::warn(kSnapshotTarget, "Snapshot source file vanished before it was read; left out",
                    {{"profile_id", profile_id}, {"path", gone.string()}});
  }

  // Walk order, reused and stored entries merged; the vanished ones are missing from `stored`.
  StorageManifest manifest;
  manifest.files.reserve(entries.size());
  std::vector<std::size_t> fresh;  // into manifest.files
  {
    std::unordered_set<std::string> gone;
    for (const fs::path& g : stored.vanished) gone.insert(g.string());
    std::size_t next_stored = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (reused[i]) {
        manifest.files.push_back(*reused[i]);
        // Its permissions as they are now: an older build's entry holds 0644 whatever they were.
        manifest.files.back().permissions = entries[i].permissions;
      } else if (!gone.contains(entries[i].path.string())) {
        fresh.push_back(manifest.files.size());
        manifest.files.push_back(std::move(stored.files[next_stored++]));
      }
    }
  }
  std::string id_input;
  for (const FileEntry& f : manifest.files) {
    manifest.total_uncompressed_bytes += f.size;
    id_input += f.path_bytes().value_or(f.relative_path);
    for (const ChunkRef& c : f.chunks) {
      manifest.total_compressed_bytes += c.compressed_size;
      id_input += c.hash;
    }
  }
  manifest.directories = std::move(walked.dirs);
  manifest.manifest_id = core::sha256_hex(id_input);
  manifest.profile_id = profile_id;
  manifest.created_at = unix_now();
  SnapshotRecord record{core::random_uuid_v4(),
                        profile_id,
                        manifest.manifest_id,
                        note,
                        manifest.created_at,
                        manifest.total_uncompressed_bytes,
                        manifest.total_compressed_bytes};
  // The manifest is encoded while the chunks go to the disk; the two do not depend on each other.
  OnPool<Result<Bytes>> encoded([&manifest] { return encode(manifest); });

  // The new chunk files become durable and take their names before any row or manifest names
  // them; storing is complete only then.
  RETURN_IF_ERROR(cas_.put_in_place(*batch));
  std::uint64_t store_ms = ms_since(t_store);
  if (cancel.is_cancelled()) return core::Err(cancelled("snapshot creation"));

  // The reused entries' chunks were registered with the snapshot they come from. The new rows
  // and the snapshot are committed together.
  auto t_commit = Clock::now();
  std::vector<const FileEntry*> to_register;
  to_register.reserve(fresh.size());
  for (std::size_t k : fresh) to_register.push_back(&manifest.files[k]);
  auto blob = TRY(encoded.get());
  std::chrono::nanoseconds rows_took{0};
  RETURN_IF_ERROR(
      database_.record_encoded_snapshot(record, blob, to_register, &batch->registered(), &batch->chunks(), &rows_took));
  // Within the one commit: the rows' share, and the rest (the manifest's encoding, the snapshot).
  const auto register_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(rows_took).count());
  const std::uint64_t whole_ms = ms_since(t_commit);
  const std::uint64_t commit_ms = whole_ms - std::min(register_ms, whole_ms);

  core::log::info(
      kSnapshotTarget, "Snapshot created atomically",
      {{"profile_id", profile_id},
       {"snapshot_id", record.snapshot_id},
       {"raw_mb", fmt::format("{}", static_cast<double>(record.total_uncompressed_bytes) / 1048576.0)},
       {"compressed_mb", fmt::format("{}", static_cast<double>(record.total_compressed_bytes) / 1048576.0)}});
  if (core::log::enabled(core::log::Level::kDebug, kSnapshotTarget)) {
    core::log::debug(kSnapshotTarget, "Snapshot stage timings (read..write are summed over workers)",
                     {{"profile_id", profile_id},
                      {"files", entries.size()},
                      {"chunks", counters.chunks.load()},
                      {"new_chunks", counters.new_chunks.load()},
                      {"new_kb", counters.new_bytes.load() / 1024},
                      {"checked_chunks", counters.checked_chunks.load()},
                      {"walk_ms", walk_ms},
                      {"store_ms", store_ms},
                      {"read_ms", ns_to_ms(counters.read_ns)},
                      {"chunking_ms", ns_to_ms(counters.chunking_ns)},
                      {"hashing_ms", ns_to_ms(counters.hashing_ns)},
                      {"lookup_ms", ns_to_ms(counters.lookup_ns)},
                      {"compress_ms", ns_to_ms(counters.compress_ns)},
                      {"write_ms", ns_to_ms(counters.write_ns)},
                      {"register_ms", register_ms},
                      {"commit_ms", commit_ms},
                      {"total_ms", ms_since(t_start)},
                      {"reused_files", entries.size() - to_read.size()}});
  }
  return record;
}

void SnapshotStore::apply_restored(const std::string& profile_id, const std::string& snapshot_id,
                                   StorageManifest& manifest) {
  RestoredFolder restored;
  {
    std::lock_guard lock(restores_->mu);
    auto it = restores_->by_profile.find(profile_id);
    if (it == restores_->by_profile.end()) return;
    restored = std::move(it->second);
    restores_->by_profile.erase(it);
  }
  if (restored.snapshot_id != snapshot_id || restored.files.size() != manifest.files.size()) return;
  for (std::size_t i = 0; i < manifest.files.size(); ++i) {
    FileEntry& e = manifest.files[i];
    const auto& status = restored.files[i];
    e.inode = status ? std::optional(status->inode) : std::nullopt;
    e.modified_ns = status ? std::optional(status->modified_ns) : std::nullopt;
    e.changed_ns = status ? std::optional(status->changed_ns) : std::nullopt;
  }
}

Result<void> SnapshotStore::restore_snapshot(const std::string& profile_id, const fs::path& target) {
  return restore_snapshot(profile_id, target, core::async::CancellationToken());
}

Result<void> SnapshotStore::restore_snapshot(const std::string& profile_id, const fs::path& target,
                                             const core::async::CancellationToken& cancel) {
  auto t_start = Clock::now();
  workers().expect_work(kWorkersWake);
  auto active = TRY(database_.load_active_snapshot(profile_id));
  const StorageManifest& manifest = active.manifest;
  const std::string& snapshot_id = active.snapshot_id;
  std::uint64_t manifest_ms = ms_since(t_start);
  auto t_validate = Clock::now();

  if (target.empty()) return core::Err(StorageError::invalid_path("Target directory cannot be empty"));
  std::error_code ec;
  const bool target_existed = fs::exists(fs::symlink_status(target, ec));
  if (auto made = platform::create_owner_only_dirs(target); !made) return core::Err(StorageError::io(made.error().io));
  // A profile's folder is its owner's alone, as the browser makes it.
  if (!target_existed && ::chmod(target.c_str(), 0700) != 0) return core::Err(path_error(target, errno));
  fs::path canon = fs::canonical(target, ec);
  if (ec) return core::Err(StorageError::io(ec));
  if (!fs::is_directory(canon, ec)) {
    return core::Err(StorageError::invalid_path("Restore target is not a directory: " + canon.string()));
  }
  if (std::distance(canon.begin(), canon.end()) < 2) {
    return core::Err(StorageError::invalid_path("Cannot restore into filesystem root: " + canon.string()));
  }
  if (fs::path store_root = fs::canonical(cas_.root(), ec); !ec) {
    if (is_within(canon, store_root) || is_within(store_root, canon)) {
      return core::Err(
          StorageError::invalid_path("Restore target cannot overlap with CAS storage pool: " + canon.string()));
    }
  }

  // Every path and chunk name of the manifest is checked before anything changes. Paths follow
  // the one rule snapshots are made by.
  std::set<fs::path> checked;
  std::set<fs::path> seen;
  // A listed path's destination and slash form, once it is known to stay inside the target on
  // no link, and to be listed once.
  struct Destination {
    fs::path dest;
    std::string slash;
  };
  auto check_path = [&](const std::string& relative_path,
                        const std::optional<std::string>& bytes) -> Result<Destination> {
    auto traversal = [&] {
      return core::Err(
          StorageError::invalid_path("Path traversal attempt detected in snapshot manifest: " + relative_path));
    };
    if (!bytes) return traversal();
    auto parts = path_components(*bytes);
    if (!parts) return traversal();
    Destination out{canon, {}};
    for (std::string_view c : *parts) {
      out.dest /= std::string(c);
      if (!out.slash.empty()) out.slash += '/';
      out.slash += c;
    }
    if (!seen.insert(out.dest).second) {
      return core::Err(StorageError::make(StorageError::Kind::CorruptRecord,
                                          "Path listed twice in snapshot manifest: " + relative_path));
    }
    fs::path parent = out.dest.parent_path();
    fs::path walk_path = canon;
    for (std::size_t k = 0; k + 1 < parts->size(); ++k) {
      if (walk_path == parent) break;
      walk_path /= std::string((*parts)[k]);
      if (!checked.insert(walk_path).second) continue;
      auto st = fs::symlink_status(walk_path, ec);
      if (ec) continue;
      if (fs::is_symlink(st)) {
        return core::Err(
            StorageError::invalid_path("Symlink traversal attempt detected in restore path: " + walk_path.string()));
      }
    }
    return out;
  };
  std::vector<fs::path> destinations(manifest.files.size());
  std::vector<std::string> slash_paths(manifest.files.size());
  for (std::size_t i = 0; i < manifest.files.size(); ++i) {
    const FileEntry& f = manifest.files[i];
    for (const ChunkRef& c : f.chunks) {
      if (!is_chunk_name(c.hash)) {
        return core::Err(StorageError::make(StorageError::Kind::CorruptRecord,
                                            "Invalid chunk name in snapshot manifest: " + c.hash + " (in " +
                                                f.relative_path + " of snapshot " + snapshot_id + ")"));
      }
    }
    auto checked_path = TRY(check_path(f.relative_path, f.path_bytes()));
    destinations[i] = std::move(checked_path.dest);
    slash_paths[i] = std::move(checked_path.slash);
  }
  // The folders a manifest lists come back with their permission bits (the owner keeps all
  // three, or the restore could not fill them nor the next one empty them), also empty ones.
  // Without the list (older manifests) the files' folders are made owner-only, as every folder
  // in the data folder is.
  struct Folder {
    fs::path dest;
    std::optional<mode_t> mode;
    bool operator<(const Folder& o) const { return dest < o.dest; }
  };
  std::vector<Folder> folders;
  if (manifest.directories) {
    for (const DirEntry& d : *manifest.directories) {
      auto checked_path = TRY(check_path(d.relative_path, d.path_bytes()));
      if (!snapshot_includes(checked_path.slash + "/")) continue;
      folders.push_back({std::move(checked_path.dest), static_cast<mode_t>((d.permissions & kPermissionBits) | 0700)});
    }
  }
  std::uint64_t validate_ms = ms_since(t_validate);

  if (cancel.is_cancelled()) return core::Err(cancelled("restore"));
  // What an earlier restore left in the folder is gone from here on.
  {
    std::lock_guard lock(restores_->mu);
    restores_->by_profile.erase(profile_id);
  }
  // The session marker goes before any file changes: a restore that dies midway then leaves a
  // folder that no start-up takes for an unsaved session.
  auto t_sanitize = Clock::now();
  if (::unlink((canon / std::string(kSessionMarker)).c_str()) != 0 && errno != ENOENT) {
    return core::Err(path_error(canon / std::string(kSessionMarker), errno));
  }
  // Empty the target; links are removed as links, never followed.
  if (fs::exists(fs::symlink_status(canon, ec))) {
    fs::directory_iterator it(canon, ec), end;
    if (ec) return core::Err(StorageError::io(ec));
    std::vector<fs::path> old;
    for (; it != end; it.increment(ec)) {
      if (ec) return core::Err(StorageError::io(ec));
      old.push_back(it->path());
    }
    if (ec) return core::Err(StorageError::io(ec));
    for (const fs::path& p : old) {
      fs::remove_all(p, ec);
      if (ec) return core::Err(StorageError::io(p.string(), ec));
    }
  }
  std::uint64_t sanitize_ms = ms_since(t_sanitize);

  struct Write {
    const FileEntry* entry;
    fs::path dest;
  };
  std::vector<Write> writes;
  for (std::size_t i = 0; i < manifest.files.size(); ++i) {
    if (snapshot_includes(slash_paths[i])) writes.push_back({&manifest.files[i], destinations[i]});
  }
  std::size_t skipped = manifest.files.size() - writes.size();

  auto t_mkdir = Clock::now();
  // Listed folders first among equals, so that the duplicate dropped is a file's parent.
  std::vector<Folder> dirs = std::move(folders);
  for (const Write& w : writes) dirs.push_back({w.dest.parent_path(), std::nullopt});
  std::stable_sort(dirs.begin(), dirs.end());
  dirs.erase(std::unique(dirs.begin(), dirs.end(), [](const Folder& a, const Folder& b) { return a.dest == b.dest; }),
             dirs.end());
  // Modes the mask would narrow are set again after the folder or file is made.
  const mode_t mask = manifest.directories ? creation_mask() : 0;
  RETURN_IF_ERROR(parallel_map(dirs, [&](const Folder& f) -> Result<int> {
    const fs::path& d = f.dest;
    std::error_code e;
    if (!f.mode) {
      if (auto made = platform::create_owner_only_dirs(d); !made)
        return core::Err(StorageError::io(d.string(), made.error().io));
    } else {
      // Made as some other folder's parent meanwhile, it gets its mode here all the same.
      auto make = [&] { return ::mkdir(d.c_str(), *f.mode) == 0; };
      bool made = make();
      if (!made && errno == ENOENT) {
        if (auto parents = platform::create_owner_only_dirs(d.parent_path()); !parents)
          return core::Err(StorageError::io(d.parent_path().string(), parents.error().io));
        made = make();
      }
      if (!made && errno != EEXIST) return core::Err(path_error(d, errno));
      if ((!made || (*f.mode & mask) != 0) && ::chmod(d.c_str(), *f.mode) != 0) return core::Err(path_error(d, errno));
    }
    fs::path c = fs::canonical(d, e);
    if (e) return core::Err(StorageError::io(d.string(), e));
    if (!is_within(c, canon)) {
      return core::Err(
          StorageError::invalid_path("Destination parent directory is outside restore target: " + d.string()));
    }
    return 0;
  }));
  std::uint64_t mkdir_ms = ms_since(t_mkdir);

  auto t_write = Clock::now();
  StageCounters counters;
  // Where the packed chunks lie; the rest are files of their own.
  PackedChunks packed;
  {
    auto t0 = Clock::now();
    std::vector<std::string> hashes;
    for (const Write& w : writes) {
      for (const ChunkRef& c : w.entry->chunks) hashes.push_back(c.hash);
    }
    packed = TRY(database_.chunk_locations(hashes));
    StageCounters::add_duration(counters.lookup_ns, Clock::now() - t0);
  }
  auto place_of = [&](const ChunkRef& c) -> const PackedAt* {
    auto it = packed.find(c.hash);
    return it == packed.end() ? nullptr : &it->second;
  };
  // Reads in the order the chunks lie in their packs, so that the workers between them read
  // each pack from start to end.
  auto in_pack_order = [&](const ChunkRef& a, const ChunkRef& b) {
    const PackedAt* x = place_of(a);
    const PackedAt* y = place_of(b);
    if (!x || !y) return x != nullptr && y == nullptr;
    return std::tie(x->pack, x->offset) < std::tie(y->pack, y->offset);
  };
  PackReader packs(cas_.root());
  // A file gets the permission bits it was saved with. An older manifest holds 0644 for every
  // file, which says nothing of the file: it comes back owner-only.
  auto open_dest = [&](const Write& w) -> Result<int> {
    const fs::path& p = w.dest;
    auto t0 = Clock::now();
    const auto mode = manifest.directories ? static_cast<mode_t>(w.entry->permissions & kPermissionBits)
                                           : static_cast<mode_t>(kOwnerOnlyFile);
    // O_NOFOLLOW: a link planted at a destination name is refused, never written through.
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0 && (mode & mask) != 0 && ::fchmod(fd, mode) != 0) {
      const int error = errno;
      ::close(fd);
      errno = error;
      fd = -1;
    }
    StageCounters::add_duration(counters.write_ns, Clock::now() - t0);
    if (fd < 0) return core::Err(path_error(p, errno));
    return fd;
  };
  // A chunk that cannot be read is named with the file and snapshot that need it, and noted as
  // damaged so that the next snapshot stores it again from the folder it saves.
  auto fetch = [&](const FileEntry& f, const ChunkRef& c) -> Result<Bytes> {
    auto bytes = cas_.fetch_chunk(c, counters, place_of(c), packs);
    if (bytes) return bytes;
    StorageError e = std::move(bytes).error();
    using K = StorageError::Kind;
    if (e.kind == K::ChunkNotFound || e.kind == K::ChecksumMismatch || e.kind == K::Zstd) cas_.mark_damaged(c.hash);
    return core::Err(chunk_context(std::move(e), c.hash, "in " + f.relative_path + " of snapshot " + snapshot_id));
  };
  auto write_to = [&](int fd, const fs::path& p, std::span<const std::uint8_t> b) -> Result<void> {
    auto t0 = Clock::now();
    auto written = write_fd(fd, b);
    StageCounters::add_duration(counters.write_ns, Clock::now() - t0);
    if (!written) return core::Err(with_context(std::move(written).error(), p.string()));
    return core::Ok;
  };
  // Each file's status once written, to tell at the end whether anything changed it since.
  std::vector<std::optional<struct stat>> written_status(writes.size());
  // The file gets its saved modification time back. That time lies in the past, so any later
  // write moves it, even within the clock tick of the restore: the status taken now is safe to
  // reuse at once (a status whose newest time is this tick's is not, see `status_settled`).
  auto take_written = [&](const Write& w, int fd) {
    const FileEntry& e = *w.entry;
    std::int64_t saved = e.modified_ns ? *e.modified_ns : e.modified_at * 1'000'000'000;
    const timespec times[2] = {{0, UTIME_OMIT}, {saved / 1'000'000'000, saved % 1'000'000'000}};
    if (saved <= 0 || ::futimens(fd, times) != 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0) written_status[static_cast<std::size_t>(&w - writes.data())] = st;
  };
  std::vector<const Write*> large_files;
  std::vector<const Write*> small_files;
  for (const Write& w : writes) (w.entry->chunks.size() >= kLargeFileChunks ? large_files : small_files).push_back(&w);
  std::stable_sort(small_files.begin(), small_files.end(), [&](const Write* a, const Write* b) {
    if (a->entry->chunks.empty() || b->entry->chunks.empty())
      return !a->entry->chunks.empty() && b->entry->chunks.empty();
    return in_pack_order(a->entry->chunks.front(), b->entry->chunks.front());
  });
  // The chunks of large files are fetched and written in place by all workers at once, so that
  // no file waits for another and no worker waits for a write: a wave of files is opened, every
  // chunk of the wave goes to whichever worker is free, and the files are closed. Waves bound the
  // descriptors held open.
  struct ChunkTask {
    const Write* write;
    const ChunkRef* chunk;
    std::uint64_t at;
    int fd;
  };
  for (std::size_t from = 0; from < large_files.size(); from += kLargeFilesPerWave) {
    if (cancel.is_cancelled()) return core::Err(cancelled("restore"));
    std::vector<OwnedFd> open_files;
    std::vector<ChunkTask> tasks;
    for (std::size_t k = from; k < std::min(large_files.size(), from + kLargeFilesPerWave); ++k) {
      const Write* w = large_files[k];
      open_files.emplace_back(TRY(open_dest(*w)));
      std::uint64_t at = 0;
      for (const ChunkRef& c : w->entry->chunks) {
        tasks.push_back({w, &c, at, open_files.back().fd});
        at += c.uncompressed_size;
      }
    }
    std::stable_sort(tasks.begin(), tasks.end(),
                     [&](const ChunkTask& a, const ChunkTask& b) { return in_pack_order(*a.chunk, *b.chunk); });
    RETURN_IF_ERROR(parallel_map(tasks, [&](const ChunkTask& t) -> Result<int> {
      if (cancel.is_cancelled()) return core::Err(cancelled("restore"));
      auto bytes = TRY(fetch(*t.write->entry, *t.chunk));
      auto t0 = Clock::now();
      auto written = pwrite_fd(t.fd, bytes, t.at);
      StageCounters::add_duration(counters.write_ns, Clock::now() - t0);
      if (!written) return core::Err(with_context(std::move(written).error(), t.write->dest.string()));
      return 0;
    }));
    for (std::size_t k = from; k < std::min(large_files.size(), from + kLargeFilesPerWave); ++k) {
      take_written(*large_files[k], open_files[k - from].fd);
    }
  }
  RETURN_IF_ERROR(parallel_map(small_files, [&](const Write* const& w) -> Result<int> {
    if (cancel.is_cancelled()) return core::Err(cancelled("restore"));
    OwnedFd fd(TRY(open_dest(*w)));
    for (const ChunkRef& c : w->entry->chunks) {
      auto bytes = TRY(fetch(*w->entry, c));
      RETURN_IF_ERROR(write_to(fd.fd, w->dest, bytes));
    }
    take_written(*w, fd.fd);
    return 0;
  }));
  std::uint64_t write_files_ms = ms_since(t_write);

  auto t_verify = Clock::now();
  // The restored files are the snapshot's entries byte for byte: their status as they are now
  // lets the next snapshot of this folder reuse the entries instead of reading every file again.
  // A file whose status moved since it was written, or whose saved time is too recent to show
  // the next change, is read again instead.
  RestoredFolder restored{snapshot_id, std::vector<std::optional<FileStatus>>(manifest.files.size())};
  for (std::size_t i = 0; i < writes.size(); ++i) {
    const Write& w = writes[i];
    struct stat st {};
    if (::lstat(w.dest.c_str(), &st) != 0) {
      return core::Err(StorageError::invalid_path("Failed to verify restored file " + w.entry->relative_path + ": " +
                                                  std::error_code(errno, std::generic_category()).message()));
    }
    auto size = static_cast<std::uint64_t>(st.st_size);
    if (!S_ISREG(st.st_mode) || size != w.entry->size) {
      return core::Err(StorageError::invalid_path(
          fmt::format("Restored file size mismatch for {}: expected {} bytes, found {} bytes", w.entry->relative_path,
                      w.entry->size, size)));
    }
    const auto& before = written_status[i];
    bool unchanged = before && before->st_ino == st.st_ino && before->st_size == st.st_size &&
                     ns_of(before->st_mtim) == ns_of(st.st_mtim) && ns_of(before->st_ctim) == ns_of(st.st_ctim);
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (unchanged && ns_of(now) - ns_of(st.st_mtim) >= kSettledNs) {
      restored.files[static_cast<std::size_t>(w.entry - manifest.files.data())] =
          FileStatus{static_cast<std::uint64_t>(st.st_ino), ns_of(st.st_mtim), ns_of(st.st_ctim)};
    }
  }
  {
    std::lock_guard lock(restores_->mu);
    restores_->by_profile.insert_or_assign(profile_id, std::move(restored));
  }
  std::uint64_t verify_ms = ms_since(t_verify);
  (void)remove_residual_locks(canon);

  if (core::log::enabled(core::log::Level::kDebug, kSnapshotTarget)) {
    core::log::debug(kSnapshotTarget, "Profile restored from snapshot",
                     {{"profile_id", profile_id},
                      {"target", target.string()},
                      {"files", writes.size()},
                      {"skipped", skipped},
                      {"elapsed_ms", ms_since(t_start)}});
    core::log::debug(kSnapshotTarget, "Restore stage timings (lookup..write are summed over workers)",
                     {{"profile_id", profile_id},
                      {"files", writes.size()},
                      {"chunks", counters.chunks.load()},
                      {"manifest_ms", manifest_ms},
                      {"validate_ms", validate_ms},
                      {"sanitize_ms", sanitize_ms},
                      {"mkdir_ms", mkdir_ms},
                      {"write_files_ms", write_files_ms},
                      {"lookup_ms", ns_to_ms(counters.lookup_ns)},
                      {"read_ms", ns_to_ms(counters.read_ns)},
                      {"decompress_ms", ns_to_ms(counters.decompress_ns)},
                      {"hashing_ms", ns_to_ms(counters.hashing_ns)},
                      {"write_ms", ns_to_ms(counters.write_ns)},
                      {"verify_ms", verify_ms},
                      {"total_ms", ms_since(t_start)}});
  }
  return core::Ok;
}

}  // namespace brindlecrest::storage::cas
