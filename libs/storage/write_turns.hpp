#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace brindlecrest::storage {

// The writers of one database in this process, served one at a time in the order they came.
// SQLite lets one connection write at a time and makes the others poll for its lock, which
// serves whoever polls first: under a burst of large writes some waited out their time while
// later ones went ahead. A writer that takes its turn here first meets SQLite's lock only when
// another process holds it.
class WriteTurns {
 public:
  using Clock = std::chrono::steady_clock;

  // The turns of the database file at `location` in this process (every pool on it shares
  // them), made when none are alive.
  static std::shared_ptr<WriteTurns> of_file(const std::string& location);

  // Waits until it is this caller's turn; false when one holder kept the turn for `wait`, the
  // caller's place then given up. A queue that moves on is waited for however long it is.
  bool take(std::chrono::nanoseconds wait);
  // Ends the caller's turn and hands it to the next one waiting.
  void give_back();

  // Callers waiting for their turn right now, the holder not counted.
  std::size_t waiting() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  Clock::time_point held_since_{};
  std::uint64_t next_ticket_ = 0;
  std::deque<std::uint64_t> queue_;  // the waiting callers' tickets, first come first
};

}  // namespace brindlecrest::storage
