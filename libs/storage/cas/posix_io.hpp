#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <system_error>
#include <utility>

#include "storage/error.hpp"

namespace brindlecrest::storage::cas {

// The calling thread's last system error, as the store reports it.
inline StorageError errno_io() { return StorageError::io(std::error_code(errno, std::generic_category())); }

// What the store and a restore create holds profile data (cookies, saved logins): the owner's
// alone.
inline constexpr mode_t kOwnerOnlyFile = 0600;
inline constexpr mode_t kOwnerOnlyDir = 0700;

// A file time in nanoseconds since the Unix epoch.
inline std::int64_t ns_of(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

// A file descriptor closed with its owner (none when negative).
struct OwnedFd {
  int fd = -1;
  OwnedFd() = default;
  explicit OwnedFd(int f) : fd(f) {}
  OwnedFd(OwnedFd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  OwnedFd& operator=(OwnedFd&&) = delete;
  ~OwnedFd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

}  // namespace brindlecrest::storage::cas
