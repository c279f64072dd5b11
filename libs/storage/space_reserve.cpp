#include "storage/space_reserve.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brindlecrest::storage {

bool SpaceReserve::keep() {
  std::lock_guard lock(mu_);
  struct stat st {};
  // Blocks, not length: a file that was only extended holds no room.
  if (::stat(file_.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_blocks) * 512 >= bytes_) return true;
  const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool kept = ::posix_fallocate(fd, 0, static_cast<off_t>(bytes_)) == 0;
  ::close(fd);
  if (!kept) ::unlink(file_.c_str());
  return kept;
}

bool SpaceReserve::release() {
  std::lock_guard lock(mu_);
  struct stat st {};
  if (::stat(file_.c_str(), &st) != 0) return false;
  ::unlink(file_.c_str());
  return st.st_blocks > 0;
}

}  // namespace brindlecrest::storage
