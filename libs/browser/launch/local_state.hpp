#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/result.hpp"

namespace brindlecrest::browser::launch {

// Microseconds since 1601-01-01 UTC, the browser's own time base; none before 1970.
std::optional<std::uint64_t> browser_time_value(std::chrono::system_clock::time_point now);

// Marks the OS account password as set and recently changed in the profile's "Local State",
// so the browser does not probe it. True when the file was written; false when its shape is
// unexpected (left untouched). The file is replaced through a flushed temporary file.
core::Result<bool, std::error_code> seed_os_password_check(
    const std::filesystem::path& user_data_dir,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// seed_os_password_check with its outcome logged; never fails.
void seed_local_state(const std::filesystem::path& user_data_dir);

// Sets the browser's own Do Not Track preference ("enable_do_not_track") in the "Preferences"
// of the profile folder `profile_dir` inside the user-data folder, so that the browser itself
// shows it to pages and sends its header. True when the file holds the wanted value afterwards;
// false when its shape is unexpected (left untouched) or the folder name is not a plain one.
core::Result<bool, std::error_code> seed_do_not_track(const std::filesystem::path& user_data_dir,
                                                      std::string_view profile_dir, bool enabled);

// BRINDLECREST_FORCE_NO_SANDBOX when it holds 1/true/yes or 0/false/no (any case, blanks
// around), else whether we run inside a container or WSL.
bool sandbox_disabled();
bool sandbox_disabled_for(const std::optional<std::string>& force_value, bool in_container);

// The container answer, computed once per process.
bool running_in_container();
bool is_wsl_kernel(std::string_view kernel_version);

// The container tests over an injectable file reader (tests use fixture folders).
struct ContainerProbe {
  std::function<std::optional<std::string>(const char* path)> read_text;
  std::function<bool(const char* path)> exists;
  static ContainerProbe system();
};
bool detect_container(const ContainerProbe& probe);

}  // namespace brindlecrest::browser::launch
