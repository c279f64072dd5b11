#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "browser/launch/browser_output.hpp"
#include "browser/launch/fingerprint_config.hpp"
#include "browser/launch/identity.hpp"

namespace brindlecrest::browser::launch {

// The family of the machine the browser runs on: its browser shows that family's user agent and
// hints by itself, any other family needs them overridden.
OsFamily host_os_family();

// What the host needs, beyond the command line, for the browser to take the identity's
// language. Windows builds honour --lang; Linux builds ignore it and read the locale from the
// environment, so the Linux layer hands the locale over there.
std::vector<std::pair<std::string, std::string>> locale_environment(const FingerprintConfig* fingerprint);

// What the host needs for the browser to take the identity's memory and processor count as the
// machine's, so that it computes the memory hints of every request (in its own header order),
// navigator.deviceMemory, navigator.hardwareConcurrency and its heap limits from them. On Linux a
// small library preloaded into the browser answers those questions; empty where that library
// cannot be found or named, and the guard then rewrites the hints and wraps the getters instead.
std::vector<std::pair<std::string, std::string>> machine_environment(const FingerprintConfig* fingerprint);

// How the first moments of a launched browser ended: it exited, its output gave the endpoint's
// notice (see BrowserOutput), or the watch's time ran out.
enum class StartupOutcome { Exited, Noticed, Elapsed };

// Waits, without polling, for the first of the three; `exit_fd` turns readable when the child
// exits. Reads the output meanwhile; once it has ended only the exit and the time count.
StartupOutcome watch_startup(int exit_fd, BrowserOutput& output, std::chrono::milliseconds limit);

// The version the executable reports of itself, for installs that keep no version-named entries
// next to it (Linux packages). Absent on any problem or when the run exceeds `limit`.
VersionReport version_report_of_executable(const std::filesystem::path& executable,
                                           std::chrono::milliseconds limit = std::chrono::seconds(5));
inline std::optional<BrowserVersion> version_reported_by_executable(
    const std::filesystem::path& executable, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  return version_report_of_executable(executable, limit).version;
}

}  // namespace brindlecrest::browser::launch
