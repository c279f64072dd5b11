/*
 * Replaces files in one step: the bytes go to a temporary file in the target's folder, which is
 * then renamed over the target, so a reader opening the target finds the old content or the new.
 * The order is create, write, flush, commit, as write_file_atomic() runs it. StagedFile owns the
 * descriptor and the temporary name until commit() or release(), and discard() closes and unlinks
 * whatever is left. Files of killed writers are swept by prefix, with a file lock marking those
 * still in use.
 */
#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <random>
#include <utility>

#include "core/crypto.hpp"
#include "platform/posix/write_all.hpp"

namespace brindlecrest::platform {
namespace stdfs = std::filesystem;

namespace {

// The temporary file must share the target's filesystem, since rename() cannot cross one. A bare
// "a.txt" has an empty parent, which open() would refuse; joined to the current folder it becomes
// a usable path. If that folder cannot be read, the relative one is returned as it is.
stdfs::path temp_folder(const stdfs::path& target) {
  stdfs::path dir = target.parent_path();
  if (dir.is_absolute()) return dir;
  std::error_code ec;
  const stdfs::path cwd = stdfs::current_path(ec);
  return ec ? dir : cwd / dir;
}

std::string random_suffix() {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 rng = [] {
    std::array<std::uint8_t, 8> seed{};
    if (!core::secure_random(seed)) seed[0] = static_cast<std::uint8_t>(::getpid());
    std::uint64_t s = 0;
    for (auto b : seed) s = (s << 8) | b;
    return std::mt19937_64(s ^ static_cast<std::uint64_t>(::getpid()));
  }();
  // Both bounds are inclusive and sizeof counts the closing NUL: 62 characters give sizeof 63, so
  // the last index is 61, the '9'.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
  std::string out(6, ' ');
  for (char& c : out) c = kChars[pick(rng)];
  return out;
}

}  // namespace

core::Result<StagedFile, PlatformError> StagedFile::create(const stdfs::path& target, const TempFileOptions& options) {
  const stdfs::path dir = temp_folder(target);
  // A fixed name is opened even if a file already has it, and emptied by O_TRUNC. This path takes
  // no lock and does not retry.
  if (!options.fixed.empty()) {
    stdfs::path temp = dir / options.fixed;
    const int flags = O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | (options.refuse_links ? O_NOFOLLOW : 0);
    const int fd = ::open(temp.c_str(), flags, options.mode);
    if (fd < 0)
      return core::Err(PlatformError::file_write(FileWriteStep::CreateTemp, std::move(temp), last_os_error()));
    return StagedFile(target, std::move(temp), fd);
  }
  stdfs::path temp;
  for (int attempt = 0; attempt < 65536; ++attempt) {
    temp = dir / (options.prefix + random_suffix());
    const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, options.mode);
    if (fd < 0) {
      // O_EXCL reports a name already taken as EEXIST, which another draw can cure. Other errors,
      // such as a folder without write permission, would come back for the next name too.
      if (errno != EEXIST) break;
      continue;
    }
    // Held while the file lives, so that a start's sweep of stray files (remove_stray_temp_files)
    // knows a living writer's file. A sweep that took the file between its creation and this lock
    // has unlinked it: draw another name.
    struct stat st {};
    // The lock call waits while a sweep holds the file, so the link count has to be read after it:
    // zero then means the sweep has unlinked the name.
    if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0)
      return StagedFile(target, std::move(temp), fd);
    ::close(fd);
  }
  return core::Err(PlatformError::file_write(FileWriteStep::CreateTemp, std::move(temp), last_os_error()));
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : target_(std::move(other.target_)), temp_(std::move(other.temp_)), fd_(std::exchange(other.fd_, -1)) {
  // A moved-from path has an unspecified value. Cleared, it keeps the source's destructor from
  // unlinking the file that now belongs to this object.
  other.temp_.clear();
}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    discard();
    target_ = std::move(other.target_);
    temp_ = std::move(other.temp_);
    fd_ = std::exchange(other.fd_, -1);
    other.temp_.clear();
  }
  return *this;
}

StagedFile::~StagedFile() { discard(); }

// Leaves fd_ at -1 and temp_ empty, so calling it again, or destroying the object after it, does
// nothing.
void StagedFile::discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
  }
}

core::Result<void, PlatformError> StagedFile::write(std::string_view data) {
  if (!posix::write_all(fd_, data))
    return core::Err(PlatformError::file_write(FileWriteStep::Write, temp_, last_os_error()));
  return core::Ok;
}

core::Result<void, PlatformError> StagedFile::flush() {
  if (::fsync(fd_) != 0) return core::Err(PlatformError::file_write(FileWriteStep::Flush, temp_, last_os_error()));
  return core::Ok;
}

// Offset 0 with length 0 covers the whole file. This only starts the writing and promises nothing
// about what has reached the disk; flush() does that.
void StagedFile::start_write_back() { (void)::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE); }

// Hands the closed temporary file to the caller, who must rename or delete it: with temp_ empty
// the destructor leaves it alone.
core::Result<stdfs::path, PlatformError> StagedFile::release() {
  if (::close(std::exchange(fd_, -1)) != 0) {
    auto e = PlatformError::file_write(FileWriteStep::Write, temp_, last_os_error());
    discard();
    return core::Err(std::move(e));
  }
  return std::exchange(temp_, {});
}

core::Result<void, PlatformError> StagedFile::commit() {
  // Renamed while still open, and so still locked: a sweep never sees the file unheld under its
  // temporary name.
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    // The error is taken before discard(), whose close and unlink may overwrite errno.
    auto e = PlatformError::file_write(FileWriteStep::Rename, target_, last_os_error());
    discard();
    return core::Err(std::move(e));
  }
  // The name now belongs to the target, so the destructor must not unlink it. An error returned
  // below this point means the new content is already in place under the target's name.
  temp_.clear();
  if (::close(std::exchange(fd_, -1)) != 0)
    return core::Err(PlatformError::file_write(FileWriteStep::Write, target_, last_os_error()));
  // The rename itself is a change to the folder, and survives a crash for certain only once the
  // folder is synced.
  return sync_path(temp_folder(target_), true);
}

// Consumes the source either way: it is renamed on success and deleted on failure. It does not
// sync the folder.
core::Result<void, PlatformError> replace_file(const stdfs::path& from, const stdfs::path& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return core::Ok;
  auto e = PlatformError::file_write(FileWriteStep::Rename, to, last_os_error());
  ::unlink(from.c_str());
  return core::Err(std::move(e));
}

core::Result<void, PlatformError> sync_path(const stdfs::path& path, bool directory) {
  const auto step = directory ? FileWriteStep::SyncFolder : FileWriteStep::Flush;
  const int fd = ::open(path.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return core::Err(PlatformError::file_write(step, path, last_os_error()));
  const int rc = ::fsync(fd);
  // Read before close() can change errno; used only if fsync failed.
  const auto err = last_os_error();
  ::close(fd);
  if (rc != 0) return core::Err(PlatformError::file_write(step, path, err));
  return core::Ok;
}

namespace {

// The names StagedFile draws: the prefix and six letters or digits.
bool is_drawn_temp_name(std::string_view name, std::string_view prefix) {
  // The exact length spares longer names that merely share the prefix: with "tmp-", "tmp-a1B2c3"
  // (4 + 6 characters) matches and "tmp-a1B2c3.bak" does not.
  if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
  for (char c : name.substr(prefix.size()))
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

}  // namespace

// Returns how many files were deleted. A folder that cannot be opened gives 0, and an error while
// listing ends the sweep with the count so far.
std::size_t remove_stray_temp_files(const stdfs::path& folder, std::string_view prefix) {
  std::error_code ec;
  std::size_t removed = 0;
  for (stdfs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const stdfs::path path = it->path();
    if (!is_drawn_temp_name(path.filename().native(), prefix)) continue;
    // O_NOFOLLOW refuses symbolic links, and O_NONBLOCK keeps the open from hanging on a FIFO that
    // happens to have a matching name.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held {};
    // What the path names now, against the file held open. Comparing inode and device after
    // locking shows whether the name has passed to another file in the meantime.
    struct stat named {};
    // A writer that is still alive holds its file's lock; the lock of a killed one went with it.
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::lstat(path.c_str(), &named) == 0 && named.st_ino == held.st_ino && named.st_dev == held.st_dev &&
        ::unlink(path.c_str()) == 0)
      ++removed;
    ::close(fd);
  }
  return removed;
}

core::Result<void, PlatformError> write_file_atomic(const stdfs::path& target, std::string_view data,
                                                    const TempFileOptions& options) {
  ASSIGN_OR_RETURN(StagedFile file, StagedFile::create(target, options));
  RETURN_IF_ERROR(file.write(data));
  // Flushed before the rename, so that a crash cannot leave the target's name on a file whose data
  // never reached the disk. If a step fails, the early return destroys the StagedFile and with it
  // the temporary file.
  RETURN_IF_ERROR(file.flush());
  return file.commit();
}

}  // namespace brindlecrest::platform
