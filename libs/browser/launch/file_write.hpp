#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace brindlecrest::browser::launch {

// Writes all of `data` to `fd`, repeating interrupted and short writes.
std::error_code write_all(int fd, std::string_view data);

// Flushes a folder's entries so a rename inside it survives a crash. Best effort.
void sync_directory(const std::filesystem::path& dir);

}  // namespace brindlecrest::browser::launch
