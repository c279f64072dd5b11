#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "browser/browser_error.hpp"
#include "browser/launch/identity.hpp"
#include "core/result.hpp"

namespace brindlecrest::browser::launch {


// What the executable search reads from the outside world; tests point it at temp folders.
struct SearchEnvironment {
  // Environment lookup; the default reads the process environment.
  std::function<std::optional<std::string>(const char*)> getenv;
  // The well-known install folders are looked up under this root ("/" normally).
  std::filesystem::path root = "/";

  static SearchEnvironment process();
  std::optional<std::string> get(const char* name) const;
};

// A Launch error naming the path when it is missing or not a regular file.
core::Result<std::filesystem::path, BrowserError> check_executable_path(const std::filesystem::path& path);

// `text` as a path when it exists, else the first match on PATH, else `text` unchanged.
std::filesystem::path resolve_command_path(const std::string& text, const SearchEnvironment& env);

// The well-known install locations in order of preference (platform specific).
std::vector<std::filesystem::path> known_browser_locations(const SearchEnvironment& env);

// Explicit path, then BRINDLECREST_CHROME_BIN, then CHROME_BIN, then the well-known
// locations. A configured value that is wrong fails the search; it never falls back.
core::Result<std::filesystem::path, BrowserError> find_browser_executable(
    const std::optional<std::filesystem::path>& explicit_path,
    const SearchEnvironment& env = SearchEnvironment::process());

// The version named by the version entries next to the executable; absent on any problem.
std::optional<BrowserVersion> installed_browser_version(const std::filesystem::path& executable);

}  // namespace brindlecrest::browser::launch
