#include "storage/cas/store_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace fs = std::filesystem;

namespace brindlecrest::storage::cas {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kLargeBytesInMemory = 256ull << 20;
// Buffers of finished large files kept for the next ones: a new buffer costs a page fault per
// page on its first fill, a reused one none. They count against the memory bound above.
constexpr std::uint64_t kSpareBytes = 128ull << 20;

StorageError errno_io() { return StorageError::io(std::error_code(errno, std::generic_category())); }

struct FileBytes {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t capacity = 0;
  std::size_t size = 0;
  std::int64_t modified_at = 0;
  std::span<const std::uint8_t> view() const { return {data.get(), size}; }
};

// The whole file, read straight into `reuse` when it is large enough, else into a new buffer of
// the file's length (not zeroed first); a file that grew since is read to its end.
Result<FileBytes> read_whole(const fs::path& path, StageCounters& counters, FileBytes reuse = {}) {
  auto t0 = Clock::now();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return core::Err(errno_io());
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return core::Err(errno_io());
  FileBytes f;
  f.modified_at = st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::int64_t>(st.st_mtim.tv_sec);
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
      return core::Err(errno_io());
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
  return FileEntry{w.relative_path, bytes.size, 0644, bytes.modified_at, std::move(chunks)};
}

// A large file between being cut and having all its chunks stored.
struct OpenFile {
  std::size_t index;
  FileBytes bytes;
  std::vector<ChunkSpan> spans;
  std::vector<ChunkRef> refs;
  std::size_t next = 0;  // first chunk no worker has taken
  std::size_t stored = 0;
};

class FilePool {
 public:
  FilePool(const CasStore& cas, const std::vector<WalkEntry>& entries, StageCounters& counters, ChunkBatch& batch)
      : cas_(cas), entries_(entries), counters_(counters), batch_(batch), slots_(entries.size()) {
    order_.resize(entries.size());
    for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = i;
    // Largest first: the long jobs start early and the small files fill the gaps at the end.
    std::stable_sort(order_.begin(), order_.end(),
                     [&](std::size_t a, std::size_t b) { return entries_[a].size > entries_[b].size; });
  }

  Result<std::vector<FileEntry>> run() {
    std::size_t workers = std::min(available_processors(), kMaxWorkers);
    if (workers <= 1 || entries_.empty()) {
      work();
    } else {
      std::vector<std::thread> threads;
      threads.reserve(workers);
      for (std::size_t t = 0; t < workers; ++t) {
        try {
          threads.emplace_back([this] { work(); });
        } catch (const std::exception& e) {
          fail(StorageError::io(std::string("could not start a snapshot worker: ") + e.what()));
          break;
        }
      }
      for (auto& th : threads) th.join();
    }
    if (failure_) return core::Err(std::move(*failure_));
    std::vector<FileEntry> files;
    files.reserve(slots_.size());
    for (auto& s : slots_) {
      if (!s) return core::Err(StorageError::invalid_path("Snapshot file index out of range"));
      files.push_back(std::move(*s));
    }
    return files;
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
    }
    cv_.notify_all();
  }

  void loop() {
    std::unique_lock lock(mu_);
    while (!failure_ && finished_ < entries_.size()) {
      // Chunks of files already in memory come first: finishing them frees their buffers.
      auto open = std::find_if(open_.begin(), open_.end(), [](const OpenFile& f) { return f.next < f.spans.size(); });
      if (open != open_.end()) {
        std::size_t k = open->next++;
        lock.unlock();
        auto ref = store_chunk(*open, k);
        lock.lock();
        if (!ref) {
          if (!failure_) failure_ = std::move(ref).error();
          break;
        }
        open->refs[k] = std::move(*ref);
        if (++open->stored == open->spans.size()) {
          slots_[open->index] = entry_for(entries_[open->index], open->bytes, std::move(open->refs));
          large_in_memory_ -= entries_[open->index].size;
          keep_spare(std::move(open->bytes));
          open_.erase(open);
          ++finished_;
          cv_.notify_all();
        }
        continue;
      }
      if (next_ < order_.size() && admits(entries_[order_[next_]].size)) {
        std::size_t i = order_[next_++];
        bool large = entries_[i].size >= kLargeFileBytes;
        if (large) large_in_memory_ += entries_[i].size;
        lock.unlock();
        auto r = large ? open_large(i) : store_whole(i);
        lock.lock();
        if (!r) {
          if (!failure_) failure_ = std::move(r).error();
          break;
        }
        if (*r) {
          // Stored whole (a small file, or a large one that shrank).
          if (large) large_in_memory_ -= entries_[i].size;
          slots_[i] = std::move(**r);
          ++finished_;
        }
        cv_.notify_all();
        continue;
      }
      cv_.wait(lock);
    }
    lock.unlock();
    cv_.notify_all();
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

  // A small file is read, cut and stored by one worker.
  Result<std::optional<FileEntry>> store_whole(std::size_t i) {
    return store_read(i, TRY(read_whole(entries_[i].path, counters_)));
  }
  Result<std::optional<FileEntry>> store_read(std::size_t i, const FileBytes& bytes) {
    auto refs = TRY(cas_.store_spans(bytes.view(), cas_.cut(bytes.view(), counters_), counters_, &batch_));
    return std::optional<FileEntry>(entry_for(entries_[i], bytes, std::move(refs)));
  }

  // A large file is read and cut here; its chunks then go to whichever workers are free.
  Result<std::optional<FileEntry>> open_large(std::size_t i) {
    auto bytes = TRY(read_whole(entries_[i].path, counters_, take_spare(entries_[i].size)));
    if (bytes.size < kLargeFileBytes) return store_read(i, bytes);
    OpenFile f{i, std::move(bytes), {}, {}, 0, 0};
    f.spans = cas_.cut(f.bytes.view(), counters_);
    f.refs.resize(f.spans.size());
    std::lock_guard lock(mu_);
    open_.push_back(std::move(f));
    return std::optional<FileEntry>{};
  }

  Result<ChunkRef> store_chunk(const OpenFile& f, std::size_t k) {
    return cas_.put_span(f.bytes.view(), f.spans[k], counters_, &batch_);
  }

  const CasStore& cas_;
  const std::vector<WalkEntry>& entries_;
  StageCounters& counters_;
  ChunkBatch& batch_;
  std::vector<std::size_t> order_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::optional<FileEntry>> slots_;
  std::list<OpenFile> open_;  // large files whose chunks are being stored; elements never move
  std::size_t next_ = 0;      // into order_
  std::size_t finished_ = 0;
  std::uint64_t large_in_memory_ = 0;
  std::vector<FileBytes> spare_;
  std::uint64_t spare_bytes_ = 0;
  std::optional<StorageError> failure_;
};

}  // namespace

Result<std::vector<FileEntry>> store_files(const CasStore& cas, const std::vector<WalkEntry>& entries,
                                           StageCounters& counters, ChunkBatch& batch) {
  return FilePool(cas, entries, counters, batch).run();
}

}  // namespace brindlecrest::storage::cas
