#pragma once

#include <filesystem>
#include <vector>

#include "platform/atomic_file.hpp"
#include "storage/cas/codec.hpp"
#include "storage/error.hpp"

namespace brindlecrest::storage::cas {

// The whole file into `out` (its size set to the file's length). False on any failure, with
// `not_found` telling a missing file apart.
bool read_file_into(const std::filesystem::path& p, Bytes& out, bool& not_found, int* error = nullptr);

Result<Bytes> read_file(const std::filesystem::path& p, bool& not_found);

StorageError platform_io(const platform::PlatformError& e);

Result<void> fsync_all(const std::vector<std::filesystem::path>& paths, bool directories);

// Replaces any file at `path`; losing a race to another writer of the same chunk is success.
Result<void> rename_into_place(const std::filesystem::path& tmp, const std::filesystem::path& path);

// A new file of the store under its temporary name ("<name>.<pid>-<counter>.tmp"), its folders
// made when missing (`made_dirs`).
struct StoreFile {
  platform::StagedFile file;
  bool made_dirs = false;
};
Result<StoreFile> stage_in_store(const std::filesystem::path& path);

}  // namespace brindlecrest::storage::cas
