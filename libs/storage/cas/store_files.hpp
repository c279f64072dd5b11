#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "storage/cas/cas_store.hpp"
#include "storage/cas/manifest.hpp"
#include "storage/error.hpp"

namespace brindlecrest::storage::cas {

// One file found in a snapshot's source folder, with its status as listed.
struct WalkEntry {
  std::filesystem::path path;
  std::string relative_path;  // the path's bytes, "/" separated
  std::uint64_t size = 0;
  std::uint64_t inode = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  std::uint32_t permissions = 0644;
};

// Whether a file's status has stood long enough to show its next change: file times come from
// a clock that ticks every few milliseconds (a jiffy, at most 10 ms), so a change within the
// same tick as the one recorded would leave them as they are.
bool status_settled(const struct stat& st);
inline constexpr std::int64_t kSettledNs = 25'000'000;

// What storing a folder's files gave.
struct StoredFiles {
  // One entry per file stored, in walk order.
  std::vector<FileEntry> files;
  // Files that were gone by the time they were read (a browser removes temporary files while
  // it runs): left out.
  std::vector<std::filesystem::path> vanished;
};

// Files listed at this size or more are cut once and their chunks spread over the workers;
// smaller ones go to one worker whole.
inline constexpr std::uint64_t kLargeFileBytes = 1024 * 1024;

// Reads every entry's file, cuts it and stores its chunks into `batch`, on at most 8 workers
// that share one queue: a large file's chunks are taken by any idle worker while others read
// and cut the next files, and a big file (or one worth more than a worker's share of what is
// left) is read and cut in segments by several workers, with the boundaries of a one-pass cut,
// so neither the reading nor the cutting of one file holds the rest up. Large files wait while
// 256 MiB of them are in memory, unless none is. Returns the file
// entries in walk order, or the first failure (no new work is taken after it); an error names
// the file. `cancelled` is asked between pieces of work: once it says yes, no new work starts
// and the call fails with Cancelled.
Result<StoredFiles> store_files(const CasStore& cas, const std::vector<WalkEntry>& entries, StageCounters& counters,
                                ChunkBatch& batch, const std::function<bool()>& cancelled = {});

}  // namespace brindlecrest::storage::cas
