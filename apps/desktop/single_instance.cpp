#include "desktop/single_instance.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/core.h>

namespace brindlecrest::desktop {

std::string InstanceLockError::display() const {
  if (kind == Kind::Held) {
    std::string who = holder_pid ? fmt::format("process {}", *holder_pid) : std::string("another process");
    return fmt::format("Brindlecrest is already running on this data folder ({} holds {})", who, path.string());
  }
  return fmt::format("Cannot lock the data folder ({}): {}", path.string(), cause);
}

core::Result<InstanceLock, InstanceLockError> InstanceLock::acquire(const std::filesystem::path& data_root) {
  const auto path = data_root / kInstanceLockName;
  auto io_error = [&](std::string what) {
    return core::Err(InstanceLockError{InstanceLockError::Kind::Io, std::nullopt, path,
                                       what + ": " + std::strerror(errno)});
  };
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return io_error("open");
  // A record lock rather than flock: the kernel reports its holder's process id, so a second
  // start can name it without trusting the file's contents.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (::fcntl(fd, F_SETLK, &lock) != 0) {
    if (errno != EACCES && errno != EAGAIN) {
      auto err = io_error("lock");
      ::close(fd);
      return err;
    }
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    std::optional<long> holder;
    if (::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) holder = probe.l_pid;
    ::close(fd);
    return core::Err(InstanceLockError{InstanceLockError::Kind::Held, holder, path, {}});
  }
  // The process id in the file is for people; the lock itself is what counts.
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    // Unwritten contents do not weaken the lock.
  }
  return InstanceLock(fd, path);
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace brindlecrest::desktop
