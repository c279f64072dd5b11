#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "browser/browser_error.hpp"
#include "browser/launch/browser_output.hpp"
#include "browser/launch/executable.hpp"
#include "browser/launch/launch_settings.hpp"
#include "core/result.hpp"
#include "platform/child_process.hpp"

namespace brindlecrest::browser::launch {


// A launched browser process. Killed (with its process tree) when dropped while it runs.
class BrowserProcess {
 public:
  explicit BrowserProcess(platform::ChildProcess child) : child_(std::move(child)) {}
  // A moved-from handle owns nothing, so its drop kills nothing.
  BrowserProcess(BrowserProcess&& other) noexcept : child_(std::exchange(other.child_, std::nullopt)) {}
  BrowserProcess& operator=(BrowserProcess&&) noexcept;
  ~BrowserProcess();

  std::optional<std::uint32_t> id() const { return child_ ? child_->id() : std::nullopt; }
  platform::ChildProcess& child() { return *child_; }
  // Kills the tree and reaps the process. Harmless once it has exited.
  void kill();

 private:
  void release();
  std::optional<platform::ChildProcess> child_;
};

struct LaunchedBrowser {
  BrowserProcess process;
  std::string profile_id;
  std::filesystem::path user_data_dir;
  std::optional<LaunchRelay> relay;
  std::uint16_t debug_port = 0;
  // Names the executable file's build and the switches that shape the browser's own values
  // (see `native_values_key`); empty when the build cannot be told apart.
  std::string build_key;
  // The browser's stderr, drained on the process's async runtime from the launch on (left
  // undrained when the launch had none); null for launchers that read no output.
  std::shared_ptr<BrowserOutput> output;
  // The profile's own preference asks for Do Not Track, as its identity does: the browser shows
  // it to pages and sends its header by itself.
  bool shows_do_not_track = false;
};

// How the process manager starts browsers; implemented once, by ChromiumLauncher.
class BrowserLauncher {
 public:
  virtual ~BrowserLauncher() = default;
  // Blocks until the browser's output announces its endpoint or the early-exit watch ends: run it
  // on a worker for blocking jobs.
  virtual core::Result<LaunchedBrowser, BrowserError> launch(BrowserLaunchSettings settings) = 0;
  virtual std::optional<std::filesystem::path> resolve_executable() = 0;
  virtual bool supports_fingerprint_guard() = 0;
  virtual bool needs_debug_port() = 0;
};

// Knobs of the launch procedure that tests shorten.
struct LaunchOptions {
  // A browser that exits within this time failed to start; one whose output gives the endpoint's
  // notice sooner has started.
  std::chrono::milliseconds early_exit_watch{250};
};

class ChromiumLauncher final : public BrowserLauncher {
 public:
  explicit ChromiumLauncher(LaunchOptions options = {}, SearchEnvironment env = SearchEnvironment::process())
      : options_(options), env_(std::move(env)) {}

  core::Result<LaunchedBrowser, BrowserError> launch(BrowserLaunchSettings settings) override;
  std::optional<std::filesystem::path> resolve_executable() override;
  bool supports_fingerprint_guard() override { return true; }
  bool needs_debug_port() override { return true; }

 private:
  LaunchOptions options_;
  SearchEnvironment env_;
};

// A free loopback port at the moment of the call (nothing holds it afterwards).
core::Result<std::uint16_t, BrowserError> reserve_debug_port();

// One non-blocking exit check; an exit status text when the process has ended.
core::Result<std::optional<platform::ExitStatus>, BrowserError> try_wait_browser(BrowserProcess& process);

// Fails when the fingerprint is the store's unreadable placeholder.
core::Result<void, BrowserError> ensure_fingerprint_readable(const std::optional<FingerprintConfig>& fingerprint);

// The route check: the argument list must send all traffic through the relay.
core::Result<void, BrowserError> check_proxy_route(const std::vector<std::string>& args, const SocketAddress& relay);

// What browsers that report the same native values share: the identity of the executable file
// (device, inode, size, modification and change times) and the switches, without those that
// only name this launch's port, folders, proxy address, window and screen size or languages
// (the headless screen switch carries a size only). Empty when the file cannot be identified or
// is a link to a program of another name. `environment`: variables given to the browser that
// change those values (the memory it is shown).
std::string native_values_key(const std::filesystem::path& executable, const std::vector<std::string>& args,
                              const std::vector<std::pair<std::string, std::string>>& environment = {});

// The version the executable reports of itself, asked once per executable file for the whole
// process: the answer is kept under the path while the file's device, inode, size and
// modification time stay the same. Failed asks are not kept, so a start that timed out on a
// busy machine is tried again next time. Safe from any thread.
VersionReport cached_version_report(const std::filesystem::path& executable,
                                    std::chrono::milliseconds limit = std::chrono::seconds(5));
inline std::optional<BrowserVersion> cached_reported_version(const std::filesystem::path& executable) {
  return cached_version_report(executable).version;
}

}  // namespace brindlecrest::browser::launch
