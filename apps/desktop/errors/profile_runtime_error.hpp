#pragma once

#include <string>
#include <utility>
#include <variant>

#include "core/async/join_error.hpp"
#include "desktop/errors/launch_error.hpp"
#include "desktop/errors/light_worker_error.hpp"
#include "grid/grid_error.hpp"
#include "storage/error.hpp"

namespace brindlecrest::desktop::errors {

// Why a profile did not start or stop: it was already running or starting, the launch was
// cancelled or the application is stopping, its record could not be read, its identity or proxy
// blocks it, its browser or light worker failed, or its browser did not close.
struct ProfileRuntimeError {
  struct AlreadyRunning {
    std::string profile_id;
  };
  struct AlreadyStarting {
    std::string profile_id;
  };
  // A stop, or the application stopping, cancelled the launch under way.
  struct Cancelled {};
  // Refused before anything began: the application is stopping.
  struct ShuttingDown {};
  struct StopFailed {
    std::string profile_id;
    grid::GridError error;
  };
  using Cause = std::variant<AlreadyRunning, AlreadyStarting, Cancelled, ShuttingDown, storage::StorageError,
                             core::async::JoinError, LaunchBlockedError, LaunchFailedError, LightWorkerError,
                             StopFailed>;
  Cause cause;

  static ProfileRuntimeError cancelled() { return {Cancelled{}}; }

  // The cause's sentence: "Profile already running: <id>", "Profile '<id>' is already
  // starting", the cancelled launch's, "Application is shutting down", "Task join error: " and
  // the job's failure, "Failed to stop profile <id>: " and the close's failure, else the
  // carried error's own text.
  std::string display() const;
};

}  // namespace brindlecrest::desktop::errors
