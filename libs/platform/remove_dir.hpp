#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/result.hpp"

namespace brindlecrest::platform::fs {

// An operating-system error for one item, or a worker's own failure text.
struct RemoveError {
  std::filesystem::path path;
  std::error_code code;
  std::string message;  // set only when no system error applies

  // The worker's text, or the system's message followed by ": " and the path.
  std::string display() const;
  friend bool operator==(const RemoveError&, const RemoveError&) = default;
};

struct RemoveOptions {
  unsigned parallelism = 0;                  // 0: ask the machine
  std::chrono::milliseconds pause_unit{50};  // retry n waits n * pause_unit
};

// Removes a file or a directory tree. Links are unlinked, never followed; a missing item counts
// as removed; write permission on a parent is restored when its lack blocks a deletion;
// transient failures are retried. A failure stops the removal part-way, and calling again
// continues where it stopped. Blocking.
core::Result<void, RemoveError> remove_dir_all_robust(const std::filesystem::path& path,
                                                      const RemoveOptions& options = {});

// Worker threads used for `entries` non-directory items on a machine reporting `parallelism`.
unsigned removal_workers(size_t entries, unsigned parallelism);

}  // namespace brindlecrest::platform::fs
