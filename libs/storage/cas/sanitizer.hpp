#pragma once

#include <array>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "core/result.hpp"

namespace brindlecrest::storage::cas {

// Files a browser leaves in its user-data folder (and its "Default" profile) while it runs.
inline constexpr std::array<std::string_view, 6> kResidualLockNames = {
    "DevToolsActivePort", "SingletonLock", "SingletonCookie", "SingletonSocket", "lockfile", "parent.lock"};
inline constexpr std::string_view kSessionMarker = ".brindlecrest-session";

// Removes the residual lock files at the top of `dir` and in its "Default" sub-folder. A file that
// cannot be removed is logged and skipped; the result is always success.
core::Result<void, std::error_code> remove_residual_locks(const std::filesystem::path& dir);
// True when `dir` holds the session marker as a regular file (links followed); false on any error.
bool has_session_marker(const std::filesystem::path& dir);
// Creates (or truncates) the empty session marker; returns the create's error unchanged.
core::Result<void, std::error_code> write_session_marker(const std::filesystem::path& dir);

}  // namespace brindlecrest::storage::cas
