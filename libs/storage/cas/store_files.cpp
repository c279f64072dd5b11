#include "storage/cas/store_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "storage/cas/error_context.hpp"
#include "storage/cas/workers.hpp"
#include "storage/cas/posix_io.hpp"

namespace fs = std::filesystem;

namespace brindlecrest::storage::cas {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kLargeBytesInMemory = 256ull << 20;
// Buffers of finished large files kept for the next ones: a new buffer costs a page fault per
// page on its first fill, a reused one none. They count against the memory bound above.
constexpr std::uint64_t kSpareBytes = 128ull << 20;

struct FileBytes {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t capacity = 0;
  std::size_t size = 0;
  std::int64_t modified_at = 0;
  std::uint32_t permissions = 0644;
  // The status taken before reading, kept in the manifest unless the file had only just
  // changed: a change within the same clock tick would leave it as it was.
  std::optional<struct stat> status;
  std::span<const std::uint8_t> view() const { return {data.get(), size}; }
};

void take_status(FileBytes& f, const struct stat& st) {
  f.modified_at = st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::int64_t>(st.st_mtim.tv_sec);
  f.permissions = static_cast<std::uint32_t>(st.st_mode) & kPermissionBits;
  if (status_settled(st)) {
    f.status = st;
  } else {
    f.status.reset();
  }
}

// An I/O error that names the file.
StorageError file_error(const fs::path& path, int error) {
  return StorageError::io(path.string(), std::error_code(error, std::generic_category()));
}

// A file that was listed but is gone when it is opened.
struct Vanished {};

// The whole file, read straight into `reuse` when it is large enough, else into a new buffer of
// the file's length (not zeroed first); a file that grew since is read to its end.
// `vanished` is set (and an error returned) when the file is gone.
Result<FileBytes> read_whole(const fs::path& path, StageCounters& counters, bool& vanished, FileBytes reuse = {}) {
  auto t0 = Clock::now();
  vanished = false;
  OwnedFd owned(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  const int fd = owned.fd;
  if (fd < 0) {
    vanished = errno == ENOENT;
    return core::Err(file_error(path, errno));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) return core::Err(file_error(path, errno));
  FileBytes f;
  take_status(f, st);
  std::size_t listed = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  std::size_t capacity = listed;
  if (reuse.data && reuse.capacity >= listed) {
    f.data = std::move(reuse.data);
    capacity = reuse.capacity;
  } else {
    f.data = std::make_unique_for_overwrite<std::uint8_t[]>(std::max<std::size_t>(capacity, 1));
  }
  std::uint8_t probe[16 * 1024];
  while (true) {
    bool full = f.size == capacity;
    std::uint8_t* into = full ? probe : f.data.get() + f.size;
    ssize_t n = ::read(fd, into, full ? sizeof probe : capacity - f.size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::Err(file_error(path, errno));
    }
    if (n == 0) break;
    if (full) {
      capacity = std::max(capacity * 2, capacity + sizeof probe);
      auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
      std::copy_n(f.data.get(), f.size, grown.get());
      std::copy_n(probe, static_cast<std::size_t>(n), grown.get() + f.size);
      f.data = std::move(grown);
    }
    f.size += static_cast<std::size_t>(n);
  }
  f.capacity = capacity;
  StageCounters::add_duration(counters.read_ns, Clock::now() - t0);
  return f;
}

FileEntry entry_for(const WalkEntry& w, const FileBytes& bytes, std::vector<ChunkRef> chunks) {
  FileEntry e{{}, bytes.size, bytes.permissions, bytes.modified_at, std::move(chunks)};
  e.set_path(w.relative_path);
  if (bytes.status) {
    e.inode = static_cast<std::uint64_t>(bytes.status->st_ino);
    e.modified_ns = ns_of(bytes.status->st_mtim);
    e.changed_ns = ns_of(bytes.status->st_ctim);
  }
  return e;
}

// A large file between being opened and having all its chunks stored. One that would keep its
// worker busy long after the others run out of work is read and cut in segments by whichever
// workers are free (phases kRead, kCut, kJoin, one task per segment; the join has one fewer);
// any other is read and cut by its own worker and starts at kStore.
struct OpenFile {
  enum class Phase { kRead, kCut, kJoin, kStore };
  std::size_t index;
  FileBytes bytes;
  std::vector<ChunkSpan> spans;
  std::vector<ChunkRef> refs;
  std::size_t next = 0;  // first chunk no worker has taken
  std::size_t stored = 0;
  Phase phase = Phase::kStore;
  OwnedFd fd;                         // while segments are read
  std::unique_ptr<SegmentedCut> cut;  // until the join is done
  std::vector<std::size_t> got;       // bytes read per segment
  std::size_t task = 0, done = 0;     // of the current segment phase

  std::size_t phase_tasks() const {
    if (phase == Phase::kStore) return spans.size();
    return phase == Phase::kJoin ? cut->segments() - 1 : cut->segments();
  }
  bool has_task() const { return phase == Phase::kStore ? next < spans.size() : task < phase_tasks(); }
};

// Segments of a large file read and cut apart are at least this long: shorter ones cost more
// in cutting past their ends than they save.
constexpr std::uint64_t kSegmentBytes = 256 * 1024;
constexpr std::uint64_t kLongSegmentBytes = 4 * 1024 * 1024;

// How long a worker without a task stays awake before it sleeps.
constexpr auto kAwakeWait = std::chrono::microseconds(200);

class FilePool {
 public:
  FilePool(const CasStore& cas, const std::vector<WalkEntry>& entries, StageCounters& counters, ChunkBatch& batch)
      : cas_(cas),
        entries_(entries),
        counters_(counters),
        batch_(batch),
        slots_(entries.size()),
        vanished_(entries.size()) {
    order_.resize(entries.size());
    for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = i;
    // Largest first: the long jobs start early and the small files fill the gaps at the end.
    std::stable_sort(order_.begin(), order_.end(),
                     [&](std::size_t a, std::size_t b) { return entries_[a].size > entries_[b].size; });
    for (const WalkEntry& e : entries_) queued_bytes_ += e.size;
  }

  Result<StoredFiles> run(const std::function<bool()>& cancelled) {
    cancelled_ = cancelled;
    workers_ = std::min(available_processors(), kMaxWorkers);
    // The calling thread is one of the workers.
    core::async::run_on_workers(workers(), entries_.empty() ? 0 : workers_ - 1, [this] { work(); });
    if (failure_) return core::Err(std::move(*failure_));
    StoredFiles out;
    out.files.reserve(slots_.size());
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      if (vanished_[i]) {
        out.vanished.push_back(entries_[i].path);
        continue;
      }
      if (!slots_[i]) return core::Err(StorageError::invalid_path("Snapshot file index out of range"));
      out.files.push_back(std::move(*slots_[i]));
    }
    return out;
  }

 private:
  void work() {
    try {
      loop();
    } catch (...) {
      fail(StorageError::io("A snapshot worker thread panicked"));
    }
  }

  void fail(StorageError e) {
    {
      std::lock_guard lock(mu_);
      if (!failure_) failure_ = std::move(e);
      ++events_;
    }
    cv_.notify_all();
  }

  void loop() {
    std::unique_lock lock(mu_);
    while (!failure_ && finished_ < entries_.size()) {
      if (cancelled_ && cancelled_()) {
        failure_ = StorageError::make(StorageError::Kind::Cancelled, "snapshot creation");
        break;
      }
      // Work on files already open comes first: it is what the slowest file waits for, and
      // finishing a file frees its buffer.
      auto open = std::find_if(open_.begin(), open_.end(), [](const OpenFile& f) { return f.has_task(); });
      if (open != open_.end()) {
        auto r = open->phase == OpenFile::Phase::kStore ? store_task(lock, *open) : segment_task(lock, *open);
        if (!r) {
          if (!failure_) failure_ = std::move(r).error();
          break;
        }
        if (open->phase == OpenFile::Phase::kStore && open->stored == open->spans.size()) {
          slots_[open->index] = entry_for(entries_[open->index], open->bytes, std::move(open->refs));
          large_in_memory_ -= entries_[open->index].size;
          keep_spare(std::move(open->bytes));
          open_.erase(open);
          ++finished_;
          notify();
        }
        continue;
      }
      if (next_ < order_.size() && admits(entries_[order_[next_]].size)) {
        std::size_t i = order_[next_++];
        queued_bytes_ -= entries_[i].size;
        bool large = entries_[i].size >= kLargeFileBytes;
        std::size_t segments = large ? segments_for(entries_[i].size) : 1;
        if (large) {
          large_in_memory_ += entries_[i].size;
          ++opening_;
        }
        lock.unlock();
        auto r = !large ? store_whole(i) : segments > 1 ? open_segmented(i, segments) : open_large(i);
        lock.lock();
        if (large) --opening_;
        if (!r) {
          if (!failure_) failure_ = std::move(r).error();
          break;
        }
        if (*r != Outcome::kOpened) {
          // Stored whole (a small file, or a large one that shrank), or gone.
          if (large) large_in_memory_ -= entries_[i].size;
          ++finished_;
        }
        notify();
        continue;
      }
      // Nothing left to start and no large file open or being opened, whose chunks or later
      // phases could give work: the files still running are small ones of other workers, which
      // finish them alone. Leaving now spares them a wake-up of this worker at the end.
      if (next_ == order_.size() && open_.empty() && opening_ == 0) break;
      wait_for_event(lock);
    }
    ++events_;
    lock.unlock();
    cv_.notify_all();
  }

  // Under the lock: something changed that may give waiting workers work.
  void notify() {
    ++events_;
    cv_.notify_all();
  }

  // Under the lock. Waits for the next change, first awake for a moment: most waits end within
  // microseconds (a phase of a large file finishing).
  void wait_for_event(std::unique_lock<std::mutex>& lock) {
    const std::uint64_t seen = events_.load(std::memory_order_relaxed);
    lock.unlock();
    wait_awake([&] { return events_.load(std::memory_order_acquire) != seen; }, Clock::now() + kAwakeWait);
    lock.lock();
    cv_.wait(lock, [&] { return events_.load(std::memory_order_relaxed) != seen; });
  }

  // Under the lock. A file worth more than one worker's share of everything not yet started
  // is split, so that the others help with it instead of waiting for it at the end.
  std::size_t segments_for(std::uint64_t size) const {
    if (workers_ < 2) return 1;
    if (size * workers_ > queued_bytes_) {
      return static_cast<std::size_t>(std::clamp<std::uint64_t>(size / kSegmentBytes, 1, workers_));
    }
    // A big file is split anyway, in long segments (cutting past their ends costs little), so
    // that no single worker is left cutting it while the others have run out of files.
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(size / kLongSegmentBytes, 1, workers_));
  }

  // Called and returns under the lock; stores one chunk of `f` without it.
  Result<void> store_task(std::unique_lock<std::mutex>& lock, OpenFile& f) {
    std::size_t k = f.next++;
    lock.unlock();
    auto ref = cas_.put_span(f.bytes.view(), f.spans[k], counters_, &batch_);
    lock.lock();
    if (!ref) return core::Err(in_file(std::move(ref).error(), f.index));
    f.refs[k] = std::move(*ref);
    ++f.stored;
    return core::Ok;
  }

  // Called and returns under the lock; runs one read, cut or join task of `f` without it. The
  // worker that finishes a phase starts the next.
  Result<void> segment_task(std::unique_lock<std::mutex>& lock, OpenFile& f) {
    std::size_t k = f.task++;
    const OpenFile::Phase phase = f.phase;
    lock.unlock();
    if (phase == OpenFile::Phase::kRead) {
      auto got = read_segment(f, k);
      if (!got) {
        lock.lock();
        return core::Err(std::move(got).error());
      }
      f.got[k] = *got;
    } else {
      auto t0 = Clock::now();
      if (phase == OpenFile::Phase::kCut) {
        f.cut->cut_segment(k);
      } else {
        f.cut->join_segment(k);
      }
      StageCounters::add_duration(counters_.chunking_ns, Clock::now() - t0);
    }
    lock.lock();
    if (++f.done < f.phase_tasks()) return core::Ok;
    // This worker finished the phase. The phase's tasks all stay taken until the next phase
    // is set, so nobody else touches the file meanwhile.
    if (phase == OpenFile::Phase::kRead) {
      lock.unlock();
      bool complete = read_complete(f);
      f.fd.reset();
      if (!complete) {
        // The file changed size while it was read: read it again whole, one worker alone. The
        // cut stays until the lock is held again: the others count the phase's tasks with it.
        bool vanished = false;
        auto bytes = read_whole(entries_[f.index].path, counters_, vanished, std::move(f.bytes));
        if (!bytes) {
          lock.lock();
          return core::Err(std::move(bytes).error());
        }
        f.bytes = std::move(*bytes);
        f.spans = cas_.cut(f.bytes.view(), counters_);
      }
      lock.lock();
      if (!complete) f.cut.reset();
      f.phase = complete ? OpenFile::Phase::kCut : OpenFile::Phase::kStore;
    } else if (phase == OpenFile::Phase::kCut) {
      f.phase = OpenFile::Phase::kJoin;
    } else {
      f.spans = f.cut->spans();
      f.cut.reset();
      f.phase = OpenFile::Phase::kStore;
    }
    f.task = f.done = 0;
    if (f.phase == OpenFile::Phase::kStore) f.refs.resize(f.spans.size());
    notify();
    return core::Ok;
  }

  // Under the lock. Whether the next file may be read now; gives up spare buffers to make room.
  bool admits(std::uint64_t size) {
    if (size < kLargeFileBytes) return true;
    bool spare_fits = std::any_of(spare_.begin(), spare_.end(), [&](const FileBytes& b) { return b.capacity >= size; });
    if (spare_fits || large_in_memory_ + spare_bytes_ + size <= kLargeBytesInMemory) return true;
    spare_.clear();
    spare_bytes_ = 0;
    return large_in_memory_ == 0 || large_in_memory_ + size <= kLargeBytesInMemory;
  }

  // Under the lock.
  void keep_spare(FileBytes b) {
    if (spare_bytes_ + b.capacity > kSpareBytes || large_in_memory_ + spare_bytes_ + b.capacity > kLargeBytesInMemory) {
      return;
    }
    spare_bytes_ += b.capacity;
    spare_.push_back(std::move(b));
  }
  FileBytes take_spare(std::uint64_t size) {
    std::lock_guard lock(mu_);
    auto best = spare_.end();
    for (auto it = spare_.begin(); it != spare_.end(); ++it) {
      if (it->capacity >= size && (best == spare_.end() || it->capacity < best->capacity)) best = it;
    }
    if (best == spare_.end()) return {};
    FileBytes b = std::move(*best);
    spare_bytes_ -= b.capacity;
    spare_.erase(best);
    return b;
  }

  // What became of a file a worker took: stored into its slot, opened for the workers to
  // store, or gone before it was read.
  enum class Outcome { kStored, kOpened, kVanished };

  // Reads a file whole; a file that is gone is marked so.
  Result<std::optional<FileBytes>> read_or_vanish(std::size_t i, FileBytes reuse = {}) {
    bool vanished = false;
    auto bytes = read_whole(entries_[i].path, counters_, vanished, std::move(reuse));
    if (bytes) return std::optional<FileBytes>(std::move(*bytes));
    if (!vanished) return core::Err(std::move(bytes).error());
    vanished_[i] = 1;
    return std::optional<FileBytes>{};
  }

  // A small file is read, cut and stored by one worker.
  Result<Outcome> store_whole(std::size_t i) {
    auto bytes = TRY(read_or_vanish(i));
    if (!bytes) return Outcome::kVanished;
    return store_read(i, *bytes);
  }
  Result<Outcome> store_read(std::size_t i, const FileBytes& bytes) {
    auto refs = cas_.store_spans(bytes.view(), cas_.cut(bytes.view(), counters_), counters_, &batch_);
    if (!refs) return core::Err(in_file(std::move(refs).error(), i));
    slots_[i] = entry_for(entries_[i], bytes, std::move(*refs));
    return Outcome::kStored;
  }

  // A large file is read and cut here; its chunks then go to whichever workers are free.
  Result<Outcome> open_large(std::size_t i) {
    auto read = TRY(read_or_vanish(i, take_spare(entries_[i].size)));
    if (!read) return Outcome::kVanished;
    FileBytes bytes = std::move(*read);
    if (bytes.size < kLargeFileBytes) return store_read(i, bytes);
    OpenFile f{.index = i, .bytes = std::move(bytes)};
    f.spans = cas_.cut(f.bytes.view(), counters_);
    f.refs.resize(f.spans.size());
    std::lock_guard lock(mu_);
    open_.push_back(std::move(f));
    return Outcome::kOpened;
  }

  // A large file opened here is read and cut in segments by the workers.
  Result<Outcome> open_segmented(std::size_t i, std::size_t segments) {
    auto t0 = Clock::now();
    const fs::path& path = entries_[i].path;
    OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.fd < 0) {
      if (errno != ENOENT) return core::Err(file_error(path, errno));
      vanished_[i] = 1;
      return Outcome::kVanished;
    }
    struct stat st {};
    if (::fstat(fd.fd, &st) != 0) return core::Err(file_error(path, errno));
    std::size_t size = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    if (size < kLargeFileBytes) return open_large(i);
    OpenFile f{.index = i, .bytes = take_spare(size), .phase = OpenFile::Phase::kRead, .fd = std::move(fd)};
    if (!f.bytes.data) {
      f.bytes.data = std::make_unique_for_overwrite<std::uint8_t[]>(size);
      f.bytes.capacity = size;
    }
    f.bytes.size = size;
    take_status(f.bytes, st);
    f.cut = std::make_unique<SegmentedCut>(cas_.chunker(), f.bytes.view(), segments);
    f.got.resize(f.cut->segments());
    StageCounters::add_duration(counters_.read_ns, Clock::now() - t0);
    std::lock_guard lock(mu_);
    open_.push_back(std::move(f));
    return Outcome::kOpened;
  }

  // A failure while storing the chunks of entry `i`, with the file named.
  StorageError in_file(StorageError e, std::size_t i) const {
    return with_context(std::move(e), "while storing " + entries_[i].path.string());
  }

  // One segment's bytes, read into the file's buffer; how many there were.
  Result<std::size_t> read_segment(OpenFile& f, std::size_t k) {
    auto t0 = Clock::now();
    std::size_t at = f.cut->segment_begin(k), end = f.cut->segment_end(k);
    std::size_t got = 0;
    while (at + got < end) {
      ssize_t n = ::pread(f.fd.fd, f.bytes.data.get() + at + got, end - at - got, static_cast<off_t>(at + got));
      if (n < 0) {
        if (errno == EINTR) continue;
        return core::Err(file_error(entries_[f.index].path, errno));
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    StageCounters::add_duration(counters_.read_ns, Clock::now() - t0);
    return got;
  }

  // Whether every segment was read in full and nothing follows the last.
  bool read_complete(OpenFile& f) {
    for (std::size_t k = 0; k < f.got.size(); ++k) {
      if (f.got[k] != f.cut->segment_end(k) - f.cut->segment_begin(k)) return false;
    }
    std::uint8_t probe;
    ssize_t n;
    do {
      n = ::pread(f.fd.fd, &probe, 1, static_cast<off_t>(f.bytes.size));
    } while (n < 0 && errno == EINTR);
    return n == 0;
  }

  const CasStore& cas_;
  const std::vector<WalkEntry>& entries_;
  StageCounters& counters_;
  ChunkBatch& batch_;
  std::vector<std::size_t> order_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::atomic<std::uint64_t> events_{0};  // changed under mu_ with every notification; read while waiting awake
  std::vector<std::optional<FileEntry>> slots_;
  std::vector<char> vanished_;  // per entry
  std::function<bool()> cancelled_;
  std::list<OpenFile> open_;        // large files whose chunks are being stored; elements never move
  std::size_t next_ = 0;            // into order_
  std::uint64_t queued_bytes_ = 0;  // listed sizes of the files not yet started
  std::size_t workers_ = 1;
  std::size_t finished_ = 0;
  std::size_t opening_ = 0;  // large files taken and not yet open
  std::uint64_t large_in_memory_ = 0;
  std::vector<FileBytes> spare_;
  std::uint64_t spare_bytes_ = 0;
  std::optional<StorageError> failure_;
};

}  // namespace

bool status_settled(const struct stat& st) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return ns_of(now) - std::max(ns_of(st.st_mtim), ns_of(st.st_ctim)) >= kSettledNs;
}

Result<StoredFiles> store_files(const CasStore& cas, const std::vector<WalkEntry>& entries, StageCounters& counters,
                                ChunkBatch& batch, const std::function<bool()>& cancelled) {
  return FilePool(cas, entries, counters, batch).run(cancelled);
}

}  // namespace brindlecrest::storage::cas
