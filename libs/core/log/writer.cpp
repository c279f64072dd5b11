#include "core/log/writer.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>

#include <vector>

#include "core/log/format.hpp"

namespace brindlecrest::core::log {

DailyFile::DailyFile(std::filesystem::path dir, std::string prefix)
    : dir_(std::move(dir)), prefix_(std::move(prefix)) {}

DailyFile::~DailyFile() {
  if (file_) std::fclose(file_);
}

std::string DailyFile::file_name(std::string_view prefix, std::chrono::system_clock::time_point when) {
  std::string name(prefix);
  name += '.';
  name += utc_date(when);
  return name;
}

void DailyFile::write(std::chrono::system_clock::time_point when, std::string_view line) {
  auto date = utc_date(when);
  if (date != date_ || !file_) {
    if (file_) std::fclose(file_);
    date_ = date;
    // Logs name profiles, pages and errors: the owner's alone, like the rest of the data folder.
    const int fd = ::open((dir_ / (prefix_ + "." + date)).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    file_ = fd < 0 ? nullptr : ::fdopen(fd, "ab");
    if (!file_ && fd >= 0) ::close(fd);
  }
  if (!file_) return;
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fputc('\n', file_);
}

void DailyFile::flush() {
  if (file_) std::fflush(file_);
}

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
