#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace brindlecrest::core::log {

// Where a writer thread puts its lines.
class LineOutput {
 public:
  virtual ~LineOutput() = default;
  // `when` is the event's time; the line has no line feed.
  virtual void write(std::chrono::system_clock::time_point when, std::string_view line) = 0;
  virtual void flush() = 0;
};

// Makes the folder and its missing parents owner-only, as the rest of the data folder is (the
// logs name profiles, pages and errors). A failure shows when a file in it is opened.
void create_log_folder(const std::filesystem::path& dir);

// Bytes a log file may hold before it is moved aside.
inline constexpr std::uint64_t kDefaultMaxFileBytes = std::uint64_t{64} << 20;

// One file appended to, which never grows past `max_bytes` (unless a single line is longer):
// when the next line would pass the bound, the file is renamed "<name>.1" (replacing an earlier
// one) and a new file is begun, so the two together hold at most twice the bound. A missing
// folder is made; a file that cannot be opened loses its lines.
class CappedFile final : public LineOutput {
 public:
  CappedFile(std::filesystem::path path, std::uint64_t max_bytes = kDefaultMaxFileBytes);
  ~CappedFile() override;
  CappedFile(const CappedFile&) = delete;
  CappedFile& operator=(const CappedFile&) = delete;
  void write(std::chrono::system_clock::time_point when, std::string_view line) override;
  void flush() override;

  // Lines go to `path` from now on (the current file is closed).
  void switch_to(std::filesystem::path path);
  const std::filesystem::path& path() const { return path_; }

 private:
  void open();
  std::filesystem::path path_;
  std::uint64_t max_bytes_;
  std::uint64_t size_ = 0;
  std::FILE* file_ = nullptr;
};

// "<dir>/<prefix>.<YYYY-MM-DD>" by the UTC date of each line's event: the first line of a new
// day starts a new file. Old files are kept. Each day's file is capped as CappedFile caps it.
class DailyFile final : public LineOutput {
 public:
  DailyFile(std::filesystem::path dir, std::string prefix, std::uint64_t max_bytes = kDefaultMaxFileBytes);
  void write(std::chrono::system_clock::time_point when, std::string_view line) override;
  void flush() override;

  // The file name for a moment: prefix, a dot and the UTC date.
  static std::string file_name(std::string_view prefix, std::chrono::system_clock::time_point when);

 private:
  std::filesystem::path dir_;
  std::string prefix_;
  std::string date_;
  CappedFile file_;
};

// One background thread writing queued lines. push() never blocks: when `capacity` lines are
// waiting, new lines are dropped (and counted).
class NonBlockingWriter {
 public:
  NonBlockingWriter(std::unique_ptr<LineOutput> out, std::size_t capacity, std::string thread_name);
  ~NonBlockingWriter();
  NonBlockingWriter(const NonBlockingWriter&) = delete;
  NonBlockingWriter& operator=(const NonBlockingWriter&) = delete;

  // False when the line was dropped (queue full, or the writer has stopped).
  bool push(std::chrono::system_clock::time_point when, std::string line);
  std::uint64_t dropped() const;
  // Writes what is queued, flushes and ends the thread. Twice is harmless.
  void shutdown();

 private:
  struct Item {
    std::chrono::system_clock::time_point when;
    std::string line;
  };
  void run();

  std::unique_ptr<LineOutput> out_;
  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::mutex join_mu_;
  std::condition_variable cv_;
  std::deque<Item> queue_;
  bool stopping_ = false;
  std::uint64_t dropped_ = 0;
  std::string thread_name_;
  std::thread thread_;
};

// Keeps a writer thread alive; dropping it writes out what is queued and ends the thread.
class WriterGuard {
 public:
  WriterGuard() = default;
  explicit WriterGuard(std::shared_ptr<NonBlockingWriter> w) : writer_(std::move(w)) {}
  WriterGuard(WriterGuard&&) noexcept = default;
  WriterGuard& operator=(WriterGuard&& o) noexcept {
    reset();
    writer_ = std::move(o.writer_);
    return *this;
  }
  ~WriterGuard() { reset(); }
  void reset() {
    if (writer_) writer_->shutdown();
    writer_.reset();
  }
  NonBlockingWriter* writer() const { return writer_.get(); }

 private:
  std::shared_ptr<NonBlockingWriter> writer_;
};

}  // namespace brindlecrest::core::log
