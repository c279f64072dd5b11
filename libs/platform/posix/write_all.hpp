#pragma once

#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace brindlecrest::platform::posix {

// Writes all of `data`, repeating interrupted and short writes; false with errno set on failure.
inline bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace brindlecrest::platform::posix
