#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace brindlecrest::testing {

// The real browser binary for chromium-labelled tests: BRINDLECREST_CHROME_BIN when set,
// else Debian's binary. Never the wrapper script on PATH, which adds switches of its own.
std::optional<std::filesystem::path> chromium_binary();

// Switches a headless test browser needs on this machine: no first-run, no background
// networking (the network is closed), and --no-sandbox only when running as root.
std::vector<std::string> chromium_test_switches(const std::filesystem::path& user_data_dir);

bool running_as_root();

// The real browser with the test switches on a fresh user-data folder, in a process group of
// its own so that its helpers go with it. Its console output is dropped (it would bury the test
// output) unless stdout is captured. Destruction kills the group and reaps the browser.
class ChromiumProcess {
 public:
  // `args` follow the test switches: further switches, then a URL. With a `display` (":N") the
  // browser shows its windows there instead of running headless.
  explicit ChromiumProcess(const std::vector<std::string>& args, bool capture_stdout = false,
                           const std::string& display = {});
  ~ChromiumProcess();
  ChromiumProcess(const ChromiumProcess&) = delete;
  ChromiumProcess& operator=(const ChromiumProcess&) = delete;

  // False when there is no browser binary or it could not be started.
  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  const std::filesystem::path& user_data_dir() const { return dir_.path(); }

  // What the browser writes to stdout until it closes it. `guard` only protects against a
  // hung browser, which is then killed; it is not a speed limit.
  std::string read_stdout(std::chrono::milliseconds guard);
  // Kills the group and reaps the browser; harmless twice.
  void stop();

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
};

// A headless browser listening on a DevTools port of its own choosing (about:blank open); with a
// `display`, one that shows its window there.
class DevToolsBrowser {
 public:
  // Waits up to `wait` for the browser to report its port; port() stays 0 when it never does.
  // `extra_args` go before the first page (a host-resolver rule, say).
  explicit DevToolsBrowser(std::chrono::milliseconds wait = std::chrono::seconds(30), const std::string& display = {},
                           const std::vector<std::string>& extra_args = {});

  std::uint16_t port() const { return port_; }
  // The browser target's WebSocket path, "/devtools/browser/<id>".
  const std::string& ws_path() const { return ws_path_; }
  pid_t pid() const { return process_.pid(); }
  void stop() { process_.stop(); }

 private:
  ChromiumProcess process_;
  std::uint16_t port_ = 0;
  std::string ws_path_;
};

}  // namespace brindlecrest::testing

// Skips the current test when no browser binary is installed.
#define BC_REQUIRE_CHROMIUM()                                                              \
  do {                                                                                     \
    if (!::brindlecrest::testing::chromium_binary()) GTEST_SKIP() << "no chromium binary"; \
  } while (0)
