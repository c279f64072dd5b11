#pragma once

// The restore file of an update restart: what the front end had open, kept under the data folder
// while the new version installs and taken back exactly once at the next start.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/result.hpp"
#include "desktop/dto/app_error.hpp"
#include "desktop/dto/update_records.hpp"

namespace brindlecrest::desktop::updater {

inline constexpr std::size_t kMaxRestoreBytes = 5 * 1024 * 1024;
inline constexpr std::uint64_t kRestoreMaxAgeMs = 24ull * 60 * 60 * 1000;

// <data folder>/updates/restore.json
std::filesystem::path restore_file_path(const std::filesystem::path& data_dir);

// Wall-clock milliseconds since 1970; `Internal` with the clock's text for a clock before it.
core::Result<std::uint64_t, dto::AppErrorDto> unix_millis(std::chrono::system_clock::time_point now);

// None when the payload, held in a JSON text of `text_length` bytes, is acceptable at `now_ms`;
// otherwise the first rule it breaks, as the message for people.
std::optional<std::string_view> validate_restore_payload(const dto::UpdateRestorePayload& payload,
                                                         std::size_t text_length, std::uint64_t now_ms);

// Validates and stores the payload. The new file replaces the old one in one rename, so a reader
// sees the old payload or the new one, never none. `InvalidInput` with the rule's message, or
// `Internal` with the system's text. Blocking.
core::Result<void, dto::AppErrorDto> write_restore_state(const std::filesystem::path& path,
                                                         const dto::UpdateRestorePayload& payload,
                                                         std::uint64_t now_ms);

// The stored payload, once. A file that is damaged, expired or not a payload is removed and
// answers none; one that cannot be read now (a temporary failure) stays for the next start. A
// payload is never returned while its file could be read a second time. Blocking.
std::optional<dto::UpdateRestorePayload> take_restore_state(const std::filesystem::path& path, std::uint64_t now_ms);

// A missing file is success; another failure is `Internal` with the system's text. Blocking.
core::Result<void, dto::AppErrorDto> delete_restore_state(const std::filesystem::path& path);

// True when a profile to reopen has a blank id or a mode other than "chrome" or "light".
bool has_invalid_reopen_mode(const dto::UpdateRestorePayload& payload);

}  // namespace brindlecrest::desktop::updater
