/*
 * Creates folders, appends to files and makes empty files, passing owner-only modes to the system
 * calls that create them. The modes count only at creation, so whatever already exists keeps its
 * permissions. Failures come back as a PlatformError built from errno.
 */
#include "platform/owner_only.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "platform/posix/write_all.hpp"

namespace brindlecrest::platform {

namespace stdfs = std::filesystem;

core::Result<void, PlatformError> create_owner_only_dirs(const stdfs::path& dir) {
  std::error_code ec;
  if (dir.empty() || stdfs::is_directory(dir, ec)) return core::Ok;
  // Up to the nearest folder that exists, then down again making each one.
  std::vector<stdfs::path> missing;
  // With only /a present, /a/b/c collects c then b, and the reverse loop makes b first. A trailing
  // slash is dropped so the same folder isn't listed twice.
  for (stdfs::path p = dir.has_filename() ? dir : dir.parent_path(); !p.empty(); p = p.parent_path()) {
    if (stdfs::exists(stdfs::symlink_status(p, ec))) break;
    missing.push_back(p);
    // The root is its own parent, so the walk would never end without this.
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // Another program may make it at the same moment.
    if (::mkdir(it->c_str(), kOwnerOnlyFolderMode) != 0 && errno != EEXIST)
      return core::Err(PlatformError::create_directory(dir, last_os_error()));
  }
  // EEXIST above may also mean a plain file holds the name.
  if (!stdfs::is_directory(dir, ec))
    return core::Err(PlatformError::create_directory(dir, ec ? ec : std::make_error_code(std::errc::not_a_directory)));
  return core::Ok;
}

core::Result<void, PlatformError> append_owner_only(const stdfs::path& path, std::string_view data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kOwnerOnlyFileMode);
  if (fd < 0) return core::Err(PlatformError::file_write(FileWriteStep::Write, path, last_os_error()));
  const bool written = posix::write_all(fd, data);
  // Saved before close, which can overwrite errno.
  const auto err = last_os_error();
  if (::close(fd) != 0 && written)
    return core::Err(PlatformError::file_write(FileWriteStep::Write, path, last_os_error()));
  if (!written) return core::Err(PlatformError::file_write(FileWriteStep::Write, path, err));
  return core::Ok;
}

core::Result<void, PlatformError> create_owner_only_file(const stdfs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kOwnerOnlyFileMode);
  if (fd < 0) {
    // An existing file counts as success and keeps its contents.
    if (errno == EEXIST) return core::Ok;
    return core::Err(PlatformError::file_write(FileWriteStep::CreateTemp, path, last_os_error()));
  }
  ::close(fd);
  return core::Ok;
}

}  // namespace brindlecrest::platform
