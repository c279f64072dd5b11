#include "storage/write_turns.hpp"

#include <algorithm>
#include <filesystem>
#include <map>

namespace brindlecrest::storage {

std::shared_ptr<WriteTurns> WriteTurns::of_file(const std::string& location) {
  static std::mutex mu;
  static std::map<std::string, std::weak_ptr<WriteTurns>> turns;
  std::error_code ec;
  std::string key = location;
  if (!location.starts_with("file:")) {
    const auto canonical = std::filesystem::weakly_canonical(location, ec);
    if (!ec) key = canonical.string();
  }
  std::lock_guard lock(mu);
  std::erase_if(turns, [](const auto& entry) { return entry.second.expired(); });
  auto& slot = turns[key];
  auto live = slot.lock();
  if (!live) {
    live = std::make_shared<WriteTurns>();
    slot = live;
  }
  return live;
}

bool WriteTurns::take(std::chrono::nanoseconds wait) {
  std::unique_lock lock(mu_);
  if (!held_ && queue_.empty()) {
    held_ = true;
    held_since_ = Clock::now();
    return true;
  }
  const std::uint64_t ticket = next_ticket_++;
  queue_.push_back(ticket);
  const auto mine = [&] { return !held_ && queue_.front() == ticket; };
  while (!mine()) {
    // Only a holder that keeps the turn for the whole wait stops the queue: each new holder
    // starts the time again.
    if (held_ && Clock::now() >= held_since_ + wait) break;
    cv_.wait_until(lock, (held_ ? held_since_ : Clock::now()) + wait);
  }
  if (!mine()) {
    queue_.erase(std::find(queue_.begin(), queue_.end(), ticket));
    lock.unlock();
    cv_.notify_all();  // the one behind may now be first
    return false;
  }
  queue_.pop_front();
  held_ = true;
  held_since_ = Clock::now();
  return true;
}

void WriteTurns::give_back() {
  {
    std::lock_guard lock(mu_);
    held_ = false;
    if (queue_.empty()) return;
  }
  cv_.notify_all();
}

std::size_t WriteTurns::waiting() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

}  // namespace brindlecrest::storage
