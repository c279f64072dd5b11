#pragma once

// What the profile commands need of the profiles that are starting or running: their live
// state for the list, their browser process for the window commands, and a way to stop one
// before it is deleted. The runtime commands and the process manager own that state; these
// interfaces are how the profile commands reach it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "desktop/dto/profile_records.hpp"
#include "desktop/errors/profile_stop_error.hpp"

namespace brindlecrest::desktop::services {

class ProfileActivity {
 public:
  virtual ~ProfileActivity() = default;
  // Every profile that is starting or running, with its live state (never the idle ones).
  virtual std::vector<std::pair<std::string, dto::ProfileRuntime>> active_profiles() const = 0;
  // The live state of one profile; the default state when it is idle.
  virtual dto::ProfileRuntime runtime_of(std::string_view profile_id) const = 0;
  // The process id of the profile's browser while it runs; none otherwise.
  virtual std::optional<std::uint32_t> browser_pid(std::string_view profile_id) const = 0;
};

// Stops a running profile (its browser closed, its data saved). Blocking; fails with why the
// browser could not be closed.
class ProfileStopper {
 public:
  virtual ~ProfileStopper() = default;
  virtual core::Result<void, errors::ProfileStopError> stop_profile(std::string_view profile_id) = 0;
};

// A back-end event by name with its compact JSON payload; failures are the emitter's to log.
using EmitEvent = std::function<void(std::string_view event, std::string payload)>;

// Nothing starts or runs: what a state without runtime commands sees.
class NoActivity final : public ProfileActivity {
 public:
  std::vector<std::pair<std::string, dto::ProfileRuntime>> active_profiles() const override { return {}; }
  dto::ProfileRuntime runtime_of(std::string_view) const override { return {}; }
  std::optional<std::uint32_t> browser_pid(std::string_view) const override { return std::nullopt; }
};

}  // namespace brindlecrest::desktop::services
