#include "storage/cas/sanitizer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/log/log.hpp"
#include "storage/cas/posix_io.hpp"
#include "storage/log.hpp"

namespace fs = std::filesystem;

namespace brindlecrest::storage::cas {
namespace {

void remove_one(const fs::path& p, std::string_view warning) {
  std::error_code ec;
  auto st = fs::symlink_status(p, ec);
  if (ec || !fs::exists(st)) return;  // absent or unexaminable: nothing to do
  int e = 0;
  if (fs::is_directory(st)) {
    e = EISDIR;
  } else if (::unlink(p.c_str()) != 0) {
    e = errno;
  }
  if (e == 0 || e == ENOENT) return;
  core::log::warn(kSanitizerTarget, warning,
                  {{"path", p.string()}, {"error", std::error_code(e, std::generic_category()).message()}});
}

}  // namespace

core::Result<void, std::error_code> remove_residual_locks(const fs::path& dir) {
  for (std::string_view name : kResidualLockNames) {
    remove_one(dir / name, "Failed to remove residual lock file");
    remove_one(dir / "Default" / name, "Failed to remove residual lock file in Default subdirectory");
  }
  return core::Ok;
}

bool has_session_marker(const fs::path& dir) {
  std::error_code ec;
  return fs::is_regular_file(fs::status(dir / kSessionMarker, ec));
}

core::Result<void, std::error_code> write_session_marker(const fs::path& dir) {
  fs::path p = dir / kSessionMarker;
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kOwnerOnlyFile);
  if (fd < 0) return core::Err(std::error_code(errno, std::generic_category()));
  ::close(fd);
  return core::Ok;
}

}  // namespace brindlecrest::storage::cas
