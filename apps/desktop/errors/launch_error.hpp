#pragma once

#include <string>
#include <utility>

#include "desktop/dto/app_error.hpp"
#include "grid/grid_error.hpp"

namespace brindlecrest::desktop::errors {

// A stored identity or proxy that cannot be launched; the details travel to the front end as they are.
struct LaunchBlockedError {
  dto::ProfileLaunchBlockedDetails details;
  std::string display() const { return details.message; }
};

// The browser of `profile_id` failed to start.
struct LaunchFailedError {
  std::string profile_id;
  grid::GridError error;
  std::string prefix() const { return "Failed to launch browser process for profile '" + profile_id + "'"; }
  // A snapshot restore's failure speaks for itself; any other comes under the prefix.
  std::string display() const {
    if (error.kind == grid::GridError::Kind::SnapshotRestore) return error.display();
    return prefix() + ": " + error.display();
  }
};

}  // namespace brindlecrest::desktop::errors
