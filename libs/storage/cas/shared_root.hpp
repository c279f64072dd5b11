#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include "storage/cas/cas_store.hpp"
#include "storage/cas/posix_io.hpp"

namespace brindlecrest::storage::cas {

// The state every store on one folder shares within a process.
class SharedRoot {
 public:
  ~SharedRoot() {
    if (fd >= 0) ::close(fd);
  }

  // Chunks touched by snapshots under construction, and who keeps the set alive.
  std::mutex mu;
  HashSet hashes;
  HashSet packs;  // named by creations that have not registered their chunks yet
  std::uint64_t active_snapshots = 0;
  std::uint64_t active_collections = 0;

  // The cross-process lock: read-locked while this process writes, write-locked while it
  // collects. POSIX record locks never conflict within one process, which the in-process set
  // covers instead.
  std::mutex lock_mu;
  int fd = -1;
  std::uint64_t writers = 0;
  std::uint64_t collectors = 0;

  Result<void> set_lock(short type) {
    struct flock l {};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    while (::fcntl(fd, F_SETLKW, &l) != 0) {
      if (errno == EINTR) continue;
      return core::Err(StorageError::io(std::error_code(errno, std::generic_category())));
    }
    return core::Ok;
  }

  // The store's file-system clock in ns, read back from the lock file's change time just set.
  // A change made to any file of the store afterwards gets a change time no earlier than this
  // (the system clock can run a tick ahead of file times, and some file systems keep whole
  // seconds). Set twice: where the kernel gives a file whose time was just read a finer time
  // on its next change, the second time lies after every change made before, not in the same
  // tick as them. Nullopt when the file system refuses.
  std::optional<std::int64_t> clock_ns() const {
    struct stat st {};
    for (int i = 0; i < 2; ++i) {
      if (::futimens(fd, nullptr) != 0 || ::fstat(fd, &st) != 0) return std::nullopt;
    }
    return ns_of(st.st_ctim);
  }

  std::uint64_t active_snapshots_now() {
    std::lock_guard lock(mu);
    return active_snapshots;
  }

  void end_registration(bool collection) {
    std::lock_guard lock(mu);
    auto& count = collection ? active_collections : active_snapshots;
    if (count > 0) --count;
    if (active_snapshots == 0 && active_collections == 0) hashes = HashSet{};
  }
};

// The one SharedRoot of the store at `canonical` in this process, made (with its lock file) when
// none is alive.
Result<std::shared_ptr<SharedRoot>> shared_root_for(const std::filesystem::path& canonical);

// A number no other temporary or pack name of this process has used.
std::uint64_t next_temporary_number();

}  // namespace brindlecrest::storage::cas
