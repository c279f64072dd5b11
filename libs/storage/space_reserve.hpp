#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>

namespace brindlecrest::storage {

// Room kept back on the data folder's disk: a file allocated up front and given up when a delete
// finds the disk full. SQLite needs room even to delete (the change goes to its write-ahead log
// first), and rows are all that profiles which never ran take, so without it nothing could be
// deleted on a full disk. Made again once the disk has room.
class SpaceReserve {
 public:
  static constexpr std::uint64_t kDefaultBytes = 8ull << 20;

  explicit SpaceReserve(std::filesystem::path file, std::uint64_t bytes = kDefaultBytes)
      : file_(std::move(file)), bytes_(bytes) {}

  // Allocates the whole reserve when the disk has room for it; false when it has not (nothing is
  // then kept, so that a part of it takes no room either).
  bool keep();
  // Gives the reserve back to the disk; false when there was none to give.
  bool release();

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  std::uint64_t bytes_;
  std::mutex mu_;
};

}  // namespace brindlecrest::storage
