#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace brindlecrest::desktop {

inline constexpr const char* kInstanceLockName = "brindlecrest.lock";

struct InstanceLockError {
  enum class Kind {
    Held,  // another process runs on this data folder
    Io,    // the lock file cannot be opened or locked
  };
  Kind kind = Kind::Io;
  std::optional<long> holder_pid;  // Held: the process that holds the lock, when the system tells
  std::filesystem::path path;
  std::string cause;  // Io

  std::string display() const;
};

// One running instance per data folder: a write lock on `brindlecrest.lock` in the folder,
// held until the process ends (the system drops it when the process dies, however it dies).
// The lock is taken before the database is opened, so a second start never touches it.
class InstanceLock {
 public:
  static core::Result<InstanceLock, InstanceLockError> acquire(const std::filesystem::path& data_root);

  InstanceLock(InstanceLock&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }
  InstanceLock& operator=(InstanceLock&&) = delete;
  ~InstanceLock();

  const std::filesystem::path& path() const { return path_; }

 private:
  InstanceLock(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

}  // namespace brindlecrest::desktop
