#pragma once

// The data folder holds every profile's cookies and saved logins, the logs and the keys: each
// folder and file the programs make there is their owner's alone, whichever program (the
// desktop or the tool server) makes it first. Folders and files that exist already are left as
// they are.

#include <filesystem>
#include <string_view>

#include "core/result.hpp"
#include "platform/platform_error.hpp"

namespace brindlecrest::platform {

inline constexpr unsigned kOwnerOnlyFolderMode = 0700;
inline constexpr unsigned kOwnerOnlyFileMode = 0600;

// Creates `dir` and each missing parent as an owner-only folder. Failure: CreateDirectory naming
// `dir`, with the system's error of the step that failed.
core::Result<void, PlatformError> create_owner_only_dirs(const std::filesystem::path& dir);

// Appends `data` to `path`, creating the file owner-only when it is missing (its folder must
// exist). Failure: Io at step Write with the file's path.
core::Result<void, PlatformError> append_owner_only(const std::filesystem::path& path, std::string_view data);

// Creates an empty owner-only file unless something is there already, for a file another
// library then opens and fills (SQLite gives its journal files the mode of the database).
// Failure: Io at step CreateTemp with the file's path.
core::Result<void, PlatformError> create_owner_only_file(const std::filesystem::path& path);

}  // namespace brindlecrest::platform
