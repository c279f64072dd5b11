#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "core/result.hpp"
#include "platform/child_process.hpp"
#include "platform/platform_error.hpp"

namespace brindlecrest::platform::process {

// Ends `pid` and every process it started (its process group and its descendants) and waits
// until they are gone. Never signals pid 0, 1 or a value that would name several processes.
// Failures are ignored: the tree may already be gone.
void kill_process_tree(uint32_t pid);

// Kills the child, then its tree while the child's pid is still known.
void kill_child_tree(ChildProcess& child);

// Outcome of signalling a tree, for the asynchronous kill's warnings.
struct TreeSignal {
  bool found = false;     // the root process existed
  std::error_code error;  // set when the root exists but could not be signalled
};

// Freezes and kills the tree of `pid` without waiting for it to exit.
TreeSignal signal_process_tree(uint32_t pid);

// Whether a process with this id runs (a zombie, ended but not yet reaped, does not).
bool process_runs(uint32_t pid);

// Ties the child's process group to this process's life: when this process ends, by any
// means, the group and what it started are killed. Fails with JobObject.
core::Result<void, PlatformError> assign_to_job(const ChildProcess& child);

}  // namespace brindlecrest::platform::process
