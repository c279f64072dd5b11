#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brindlecrest::testing {

// The real browser binary for chromium-labelled tests: BRINDLECREST_CHROME_BIN when set,
// else Debian's binary. Never the wrapper script on PATH, which adds switches of its own.
std::optional<std::filesystem::path> chromium_binary();

// Switches a headless test browser needs on this machine: no first-run, no background
// networking (the network is closed), and --no-sandbox only when running as root.
std::vector<std::string> chromium_test_switches(const std::filesystem::path& user_data_dir);

bool running_as_root();

}  // namespace brindlecrest::testing

// Skips the current test when no browser binary is installed.
#define BC_REQUIRE_CHROMIUM()                                              \
  do {                                                                     \
    if (!::brindlecrest::testing::chromium_binary()) GTEST_SKIP() << "no chromium binary"; \
  } while (0)
