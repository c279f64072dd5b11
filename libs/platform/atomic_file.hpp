#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "core/result.hpp"
#include "platform/platform_error.hpp"

namespace brindlecrest::platform {

// How the temporary file beside the target is made.
struct TempFileOptions {
  // A fixed name in the target's folder, created or emptied when it exists. Empty: `prefix`
  // followed by six random letters and digits, created only when no file has that name (up to
  // 65,536 names are drawn, then the step fails with EEXIST).
  std::string fixed;
  std::string prefix = ".tmp";
  // The new file's permission bits (less the process's umask): the owner's alone unless a
  // caller writes a file meant for others.
  unsigned mode = 0600;
  // Fail (ELOOP) rather than follow a link found at the fixed name.
  bool refuse_links = false;
};

// A temporary file in the target's folder that is moved over the target in one step, so that a
// crash leaves either the old file or the whole new one. Dropped before commit() (or after a
// failed step), it closes and deletes itself.
class StagedFile {
 public:
  // Creates the temporary file. Failure: an Io error at step CreateTemp with the path tried.
  static core::Result<StagedFile, PlatformError> create(const std::filesystem::path& target,
                                                        const TempFileOptions& options = {});

  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&& other) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  // Appends `data`, repeating interrupted and short writes. Failure: step Write.
  core::Result<void, PlatformError> write(std::string_view data);
  // Flushes the data to the disk. Failure: step Flush.
  core::Result<void, PlatformError> flush();
  // Asks the system to start writing the data back without waiting for it, for callers that
  // flush many files later in one go.
  void start_write_back();
  // Closes the file and keeps it on disk under its temporary name, for a caller that renames it
  // later; returns that path. Failure: step Write (the file is deleted).
  core::Result<std::filesystem::path, PlatformError> release();
  // Renames the file over the target (replacing any file there), closes it, then flushes the
  // folder's entries. Failure: step Rename (the temporary file is deleted), Write (close) or
  // SyncFolder (in both the new file is already in place).
  core::Result<void, PlatformError> commit();

  const std::filesystem::path& temp_path() const { return temp_; }
  const std::filesystem::path& target() const { return target_; }
  int fd() const { return fd_; }

 private:
  StagedFile(std::filesystem::path target, std::filesystem::path temp, int fd)
      : target_(std::move(target)), temp_(std::move(temp)), fd_(fd) {}
  void discard();

  std::filesystem::path target_;
  std::filesystem::path temp_;
  int fd_ = -1;
};

// Writes `data` to `target` through a StagedFile: temporary file, write, flush, rename, folder
// flush. On failure the target is untouched (except for a failed folder flush, which leaves
// the new file in place) and no temporary file remains.
core::Result<void, PlatformError> write_file_atomic(const std::filesystem::path& target, std::string_view data,
                                                    const TempFileOptions& options = {});

// Removes the temporary files that StagedFile left in `folder` (not below it) with `prefix`
// when its writer was killed: those whose writer is gone. A living writer's file is kept. Returns
// how many went.
std::size_t remove_stray_temp_files(const std::filesystem::path& folder, std::string_view prefix = ".tmp");

// Renames `from` over `to`. Failure: step Rename, with `from` deleted.
core::Result<void, PlatformError> replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Flushes a file (or, with `directory`, a folder's entries) to the disk. Failure: step Flush or
// SyncFolder.
core::Result<void, PlatformError> sync_path(const std::filesystem::path& path, bool directory);

}  // namespace brindlecrest::platform
