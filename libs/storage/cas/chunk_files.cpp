/*
 * Reads whole files into memory, and carries new store files through the steps of staging under a
 * temporary name, flushing and renaming. A caller stages a file, writes it, flushes it with
 * fsync_all, renames it, then flushes the folders with fsync_all again. No state is kept here
 * between calls.
 */
#include "storage/cas/chunk_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include "storage/cas/parallel.hpp"
#include "storage/cas/posix_io.hpp"
#include "storage/cas/shared_root.hpp"
#include "platform/owner_only.hpp"

namespace fs = std::filesystem;

namespace brindlecrest::storage::cas {

// On false, `out` may hold a partial or oversized buffer, so its content counts only on true.
bool read_file_into(const fs::path& p, Bytes& out, bool& not_found, int* error) {
  not_found = false;
  OwnedFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  auto fail = [&] {
    not_found = errno == ENOENT;
    if (error) *error = errno;
    return false;
  };
  if (fd.fd < 0) return fail();
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0) return fail();
  std::size_t size = 0;
  // The size is only a first guess, and the spare byte lets the end show without growing: for 10
  // bytes the buffer is 11, one read fills 10 and the next returns 0.
  out.resize(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)) + 1);
  while (true) {
    // A read into a full buffer would ask for 0 bytes and look like the end of the file.
    if (size == out.size()) out.resize(out.size() * 2);
    ssize_t n = ::read(fd.fd, out.data() + size, out.size() - size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail();
    }
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  out.resize(size);
  return true;
}

Result<Bytes> read_file(const fs::path& p, bool& not_found) {
  Bytes out;
  int error = 0;
  if (!read_file_into(p, out, not_found, &error)) {
    return core::Err(StorageError::io(std::error_code(error, std::generic_category())));
  }
  return out;
}

StorageError platform_io(const platform::PlatformError& e) { return StorageError::io(e.io); }

Result<void> fsync_all(const std::vector<fs::path>& paths, bool directories) {
  auto synced = parallel_map(paths, [directories](const fs::path& p) -> Result<int> {
    if (auto r = platform::sync_path(p, directories); !r) return core::Err(platform_io(r.error()));
    return 0;
  });
  if (!synced) return core::Err(std::move(synced).error());
  return core::Ok;
}

Result<void> rename_into_place(const fs::path& tmp, const fs::path& path) {
  auto moved = platform::replace_file(tmp, path);
  if (moved) return core::Ok;
  auto e = platform_io(moved.error());
  struct stat again {};
  // A regular file already under the name counts as success, whoever put it there.
  if (::stat(path.c_str(), &again) == 0 && S_ISREG(again.st_mode)) return core::Ok;
  return core::Err(std::move(e));
}

Result<StoreFile> stage_in_store(const fs::path& path) {
  // For `abc.zst`, process 12 and number 5 the name is `abc.12-5.tmp`.
  const platform::TempFileOptions tmp_name{
      .fixed =
          fs::path(path)
              .replace_extension(std::to_string(::getpid()) + "-" + std::to_string(next_temporary_number()) + ".tmp")
              .filename(),
      .mode = kOwnerOnlyFile};
  auto staged = platform::StagedFile::create(path, tmp_name);
  bool made_dirs = false;
  // Folders are made only after a first try fails for want of them, sparing the usual case that
  // work.
  if (!staged && staged.error().io == std::errc::no_such_file_or_directory) {
    if (auto made = platform::create_owner_only_dirs(path.parent_path()); !made)
      return core::Err(StorageError::io(path.parent_path().string(), made.error().io));
    // A new folder's own entry lasts only once its parent is flushed, so the caller must know.
    made_dirs = true;
    staged = platform::StagedFile::create(path, tmp_name);
  }
  if (!staged) return core::Err(platform_io(staged.error()));
  return StoreFile{std::move(*staged), made_dirs};
}

}  // namespace brindlecrest::storage::cas
