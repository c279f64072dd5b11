#include "storage/cas/cas_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/crypto.hpp"
#include "storage/cas/chunk_files.hpp"
#include "storage/cas/posix_io.hpp"
#include "storage/cas/shared_root.hpp"
#include "platform/owner_only.hpp"

namespace fs = std::filesystem;

namespace brindlecrest::storage::cas {

namespace {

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

}  // namespace

void ChunkBatch::checked_intact(const std::string& name, const std::optional<PackedAt>& at) {
  {
    std::lock_guard lock(mu_);
    registered_.insert(name);
  }
  std::lock_guard lock(pack_mu_);
  chunks_.checked.emplace(name, at);
}

Result<void> CasStore::write_pack(ChunkBatch& batch, ChunkBatch::OpenPack pack) const {
  // Under its own name at once: no row names the pack before it is durable, and until then the
  // batch removes it on failure, or collection once it is older than its grace period.
  fs::path path = pack_path(root_, pack.name);
  auto create = [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kOwnerOnlyFile); };
  OwnedFd fd(create());
  bool made_dirs = false;
  if (fd.fd < 0 && errno == ENOENT) {
    if (auto made = platform::create_owner_only_dirs(path.parent_path()); !made)
      return core::Err(StorageError::io(path.parent_path().string(), made.error().io));
    made_dirs = true;
    fd.fd = create();
  }
  if (fd.fd < 0)
    return core::Err(
        StorageError::io(path.string(), std::error_code(errno, std::generic_category())));
  std::size_t off = 0;
  while (off < pack.bytes.size()) {
    ssize_t n = ::write(fd.fd, pack.bytes.data() + off, pack.bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto e = StorageError::io(path.string(), std::error_code(errno, std::generic_category()));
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
                                  std::to_string(next_temporary_number()))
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

}  // namespace brindlecrest::storage::cas
