#pragma once

// Small rules of a profile launch: refusing an unusable stored identity or proxy, naming the
// browser window, picking the first address, accepting a time-zone name and wording a failed
// launch. None of them waits, locks or touches storage, except the stored profile's read job.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/async/task.hpp"
#include "desktop/errors/launch_error.hpp"
#include "grid/grid_error.hpp"
#include "storage/database.hpp"
#include "storage/error.hpp"
#include "storage/profile_record.hpp"

namespace brindlecrest::desktop::services {

inline constexpr std::string_view kUnreadableFingerprintMessage =
    "The stored fingerprint cannot be read. Edit the profile and choose Randomize under Fingerprint before "
    "launching.";
inline constexpr std::string_view kUnusableProxyMessage =
    "The stored proxy cannot be read or has no host. Edit the profile and choose Direct (no proxy) or enter a "
    "valid proxy before launching.";

// How long the light worker may take over one page fetch.
inline constexpr std::uint32_t kLightFetchLimitMs = 10'000;

// The refusal of an unreadable fingerprint (checked first) or a proxy without a host.
std::optional<errors::LaunchBlockedError> launch_blocked_error(const storage::ProfileRecord& profile);

// "--window-name=[Brindlecrest · <label>]": the name without control characters, cut to 80
// characters and trimmed; "Profile" when nothing is left.
std::string window_name_switch(std::string_view name);

// The custom address exactly as given when it is not blank, else the trimmed start address when
// that is not empty.
std::optional<std::string> first_non_empty(const std::optional<std::string>& custom_url, std::string_view start_url);

// A zone name such as "Europe/Paris" or "UTC", after trimming.
bool is_iana_timezone(std::string_view text);

// The stored profile, read on the blocking pool. Built outside the coroutines (g++ 12, core/async/runtime.hpp).
core::async::Task<storage::Result<storage::ProfileRecord>> read_profile_job(storage::Database db, std::string id);

// A failed browser launch, naming the profile.
errors::LaunchFailedError launch_failed_error(std::string_view profile_id, const grid::GridError& error);

}  // namespace brindlecrest::desktop::services
