/*
 * Lines pass from the calling threads through a bounded queue to one background thread, which
 * hands them to a LineOutput such as a daily, size-capped file. push() only queues under mu_;
 * run() swaps the whole queue out and does the file work without that lock, so a slow disk does
 * not hold up callers. DailyFile picks the path from the line's date and leaves opening, counting
 * and rotating to CappedFile. The file classes take no lock, so they must be used from one thread
 * at a time.
 */
#include "core/log/writer.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "core/log/format.hpp"

namespace brindlecrest::core::log {

CappedFile::CappedFile(std::filesystem::path path, std::uint64_t max_bytes)
    : path_(std::move(path)), max_bytes_(max_bytes) {}

CappedFile::~CappedFile() {
  if (file_) std::fclose(file_);
}

namespace {

// Logs name profiles, pages and errors: the owner's alone, like the rest of the data folder.
std::FILE* open_owner_only(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "ab");
  // After a successful fdopen the stream owns the descriptor and fclose closes both; on failure it
  // is still ours to close.
  if (!file) ::close(fd);
  return file;
}

}  // namespace

void create_log_folder(const std::filesystem::path& dir) {
  // Each step down from the root; those that exist answer EEXIST and are left as they are.
  std::filesystem::path at;
  // For /a/b the parts are /, a and b, so `at` becomes /, /a and /a/b in turn.
  for (const auto& part : dir) {
    at /= part;
    (void)::mkdir(at.c_str(), 0700);
  }
}

void CappedFile::open() {
  file_ = open_owner_only(path_);
  if (!file_ && errno == ENOENT) {
    // The folder was removed under us, or never made.
    create_log_folder(path_.parent_path());
    file_ = open_owner_only(path_);
  }
  size_ = 0;
  if (!file_) return;
  // A file of an earlier run counts towards the bound.
  if (std::fseek(file_, 0, SEEK_END) == 0) {
    const long at = std::ftell(file_);
    if (at > 0) size_ = static_cast<std::uint64_t>(at);
  }
}

// Opens nothing itself: the null file_ makes the next write() call open(), which also sets size_
// afresh for the new path.
void CappedFile::switch_to(std::filesystem::path path) {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  path_ = std::move(path);
}

void CappedFile::write(std::chrono::system_clock::time_point, std::string_view line) {
  if (!file_) open();
  if (!file_) return;
  const std::uint64_t bytes = line.size() + 1;
  // With a bound of 100 and size_ at 90, a line of 9 characters plus its line feed makes exactly
  // 100 and stays; one of 10 makes 101 and rotates first. An empty file takes even an overlong
  // line.
  if (size_ > 0 && size_ + bytes > max_bytes_) {
    std::fclose(file_);
    file_ = nullptr;
    std::error_code ec;
    std::filesystem::rename(path_, std::filesystem::path(path_.string() + ".1"), ec);
    // When the file cannot be moved aside it is begun again rather than left to grow.
    if (ec) std::filesystem::resize_file(path_, 0, ec);
    open();
    if (!file_) return;
  }
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fputc('\n', file_);
  size_ += bytes;
}

void CappedFile::flush() {
  if (file_) std::fflush(file_);
}

DailyFile::DailyFile(std::filesystem::path dir, std::string prefix, std::uint64_t max_bytes)
    : dir_(std::move(dir)), prefix_(std::move(prefix)), file_({}, max_bytes) {}

std::string DailyFile::file_name(std::string_view prefix, std::chrono::system_clock::time_point when) {
  std::string name(prefix);
  name += '.';
  name += utc_date(when);
  return name;
}

void DailyFile::write(std::chrono::system_clock::time_point when, std::string_view line) {
  auto date = utc_date(when);
  // Any change of date switches, backwards too: a late event from the day before reopens that
  // day's file and appends to it.
  if (date != date_) {
    date_ = date;
    file_.switch_to(dir_ / (prefix_ + "." + date));
  }
  file_.write(when, line);
}

void DailyFile::flush() { file_.flush(); }

NonBlockingWriter::NonBlockingWriter(std::unique_ptr<LineOutput> out, std::size_t capacity, std::string thread_name)
    : out_(std::move(out)), capacity_(capacity), thread_name_(std::move(thread_name)) {
  thread_ = std::thread([this] { run(); });
}

NonBlockingWriter::~NonBlockingWriter() { shutdown(); }

bool NonBlockingWriter::push(std::chrono::system_clock::time_point when, std::string line) {
  {
    std::lock_guard lock(mu_);
    if (stopping_ || queue_.size() >= capacity_) {
      ++dropped_;
      return false;
    }
    queue_.push_back(Item{when, std::move(line)});
  }
  cv_.notify_one();
  return true;
}

std::uint64_t NonBlockingWriter::dropped() const {
  std::lock_guard lock(mu_);
  return dropped_;
}

void NonBlockingWriter::shutdown() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_one();
  // join_mu_ is separate because run() needs mu_ to finish. A second caller waits here, then finds
  // thread_ no longer joinable.
  std::lock_guard join_lock(join_mu_);
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void NonBlockingWriter::run() {
  pthread_setname_np(pthread_self(), thread_name_.substr(0, 15).c_str());
  std::deque<Item> batch;
  for (;;) {
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      // Stopping counts only once the queue is empty, so lines accepted before shutdown() are
      // still written.
      if (queue_.empty() && stopping_) break;
      batch.swap(queue_);
    }
    for (const auto& item : batch) out_->write(item.when, item.line);
    batch.clear();
    out_->flush();
  }
  out_->flush();
}

}  // namespace brindlecrest::core::log
