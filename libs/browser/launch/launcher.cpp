#include "browser/launch/launcher.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "core/async/runtime.hpp"
#include "core/utf8.hpp"
#include "browser/launch/command_line.hpp"
#include "browser/launch/host_platform.hpp"
#include "browser/launch/log_targets.hpp"
#include "core/log/log.hpp"
#include "browser/launch/local_state.hpp"
#include "browser/launch/runtime_config.hpp"
#include "platform/process_tree.hpp"
#include "platform/owner_only.hpp"

namespace brindlecrest::browser::launch {
namespace fs = std::filesystem;

BrowserProcess& BrowserProcess::operator=(BrowserProcess&& other) noexcept {
  if (this != &other) {
    release();
    child_ = std::move(other.child_);
    other.child_.reset();
  }
  return *this;
}

BrowserProcess::~BrowserProcess() { release(); }

void BrowserProcess::kill() {
  if (!child_ || child_->exit_status() || !child_->id()) return;
  auto status = child_->try_wait();
  if (status && *status) return;
  platform::process::kill_child_tree(*child_);
  (void)child_->wait();
}

void BrowserProcess::release() {
  if (!child_) return;
  kill();
  child_.reset();
}

namespace {

// Platform errors at the launcher's edge: a system error is an I/O error of the launch, any
// other the platform's own. Both keep the source.
BrowserError from_platform(const platform::PlatformError& error) {
  if (error.io) return BrowserError::io(error.io);
  return BrowserError::platform(error);
}

std::string io_text(int err) { return platform::os_error_text({err, std::system_category()}); }

}  // namespace

core::Result<std::uint16_t, BrowserError> reserve_debug_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return core::Err(BrowserError::launch("Could not reserve a loopback debug port: " + io_text(errno)));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0) {
    const int err = errno;
    ::close(fd);
    return core::Err(BrowserError::launch("Could not reserve a loopback debug port: " + io_text(err)));
  }
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const int err = errno;
    ::close(fd);
    return core::Err(BrowserError::launch("Could not read the reserved debug port: " + io_text(err)));
  }
  ::close(fd);
  return static_cast<std::uint16_t>(ntohs(addr.sin_port));
}

core::Result<std::optional<platform::ExitStatus>, BrowserError> try_wait_browser(BrowserProcess& process) {
  auto r = process.child().try_wait();
  if (!r) return core::Err(from_platform(r.error()));
  return *r;
}

core::Result<void, BrowserError> ensure_fingerprint_readable(const std::optional<FingerprintConfig>& f) {
  if (f && f->timezone_id == kUnreadableFingerprintMarker)
    return core::Err(
        BrowserError::launch("The stored fingerprint could not be read; regenerate the fingerprint before launching"));
  return core::Ok;
}

core::Result<void, BrowserError> check_proxy_route(const std::vector<std::string>& args, const SocketAddress& relay) {
  const std::string expected_proxy = "--proxy-server=" + proxy_server_value(relay);
  const std::string expected_webrtc = "--webrtc-ip-handling-policy=disable_non_proxied_udp";
  bool has_proxy = false, has_webrtc = false, foreign = false;
  for (const auto& a : args) {
    if (!is_proxy_sensitive_switch(a)) continue;
    if (a == expected_proxy) has_proxy = true;
    else if (a == expected_webrtc) has_webrtc = true;
    else foreign = true;
  }
  if (!has_proxy || !has_webrtc || foreign)
    return core::Err(
        BrowserError::launch("Chromium command line does not route through the configured proxy; refusing to launch"));
  return core::Ok;
}

namespace {

// What identifies one build of the executable at a path. The change time catches a copy that
// kept the size and modification time.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_nsec = 0;
  std::int64_t ctime_sec = 0;
  std::int64_t ctime_nsec = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

std::optional<FileStamp> stamp_of(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{st.st_dev,
                   st.st_ino,
                   st.st_size,
                   static_cast<std::int64_t>(st.st_mtim.tv_sec),
                   static_cast<std::int64_t>(st.st_mtim.tv_nsec),
                   static_cast<std::int64_t>(st.st_ctim.tv_sec),
                   static_cast<std::int64_t>(st.st_ctim.tv_nsec)};
}

// Whether the answer for the file at the path may be kept. A link to a program of another
// name (a package manager's launcher, such as a snap link) starts a browser that is updated
// without that program changing.
bool answer_can_be_kept(const fs::path& executable) {
  std::error_code ec;
  fs::path target = fs::canonical(executable, ec);
  return !ec && target.filename() == fs::path(executable).filename();
}

}  // namespace

std::string native_values_key(const fs::path& executable, const std::vector<std::string>& args,
                              const std::vector<std::pair<std::string, std::string>>& environment) {
  const auto stamp = stamp_of(executable);
  if (!stamp || !answer_can_be_kept(executable)) return {};
  std::string key = fmt::format("{}\n{}:{}:{}:{}.{}:{}.{}", executable.string(), stamp->device, stamp->inode,
                                stamp->size, stamp->mtime_sec, stamp->mtime_nsec, stamp->ctime_sec, stamp->ctime_nsec);
  static constexpr std::string_view kPerLaunch[] = {"--remote-debugging-port",
                                                    "--user-data-dir",
                                                    "--proxy-server",
                                                    "--ip-address-space-overrides",
                                                    "--brindlecrest-profile-config",
                                                    "--window-name",
                                                    "--window-size",
                                                    "--screen-info",
                                                    "--lang",
                                                    "--accept-lang"};
  for (const auto& a : args) {
    if (!a.starts_with("-")) continue;  // the first page's address
    const auto name = canonical_switch_name(a);
    if (std::find(std::begin(kPerLaunch), std::end(kPerLaunch), name) != std::end(kPerLaunch)) continue;
    key += '\n';
    key += a;
  }
  for (const auto& [name, value] : environment) key += fmt::format("\n{}={}", name, value);
  return key;
}

VersionReport cached_version_report(const fs::path& executable, std::chrono::milliseconds limit) {
  struct Entry {
    FileStamp stamp;
    BrowserVersion version;
  };
  static std::mutex mu;
  static std::map<std::string, Entry> cache;
  // One run per executable at a time: many profiles started at once would each start the
  // browser once more just to ask, on a machine already busy starting them.
  static std::map<std::string, std::shared_ptr<std::mutex>> asking;

  const auto stamp = stamp_of(executable);
  if (!stamp || !answer_can_be_kept(executable)) return version_report_of_executable(executable, limit);
  const std::string key = executable.string();
  auto cached = [&]() -> std::optional<BrowserVersion> {
    if (auto it = cache.find(key); it != cache.end() && it->second.stamp == *stamp) return it->second.version;
    return std::nullopt;
  };
  std::shared_ptr<std::mutex> turn;
  {
    std::lock_guard lock(mu);
    if (auto v = cached()) return {true, v};
    auto& slot = asking[key];
    if (!slot) slot = std::make_shared<std::mutex>();
    turn = slot;
  }
  // The run itself is outside the cache's lock: it can take seconds.
  std::lock_guard ask(*turn);
  {
    std::lock_guard lock(mu);
    if (auto v = cached()) return {true, v};
  }
  auto report = version_report_of_executable(executable, limit);
  if (report.version) {
    std::lock_guard lock(mu);
    cache.insert_or_assign(key, Entry{*stamp, *report.version});
  }
  return report;
}

std::optional<fs::path> ChromiumLauncher::resolve_executable() {
  auto r = find_browser_executable(std::nullopt, env_);
  if (!r) return std::nullopt;
  return *r;
}

namespace {

std::string join_args(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) {
    if (!out.empty()) out += ' ';
    out += a;
  }
  return out;
}

}  // namespace

namespace {

// Makes the profile's own Do Not Track preference the identity's; true when the browser then
// shows the identity's Do Not Track by itself. A profile without identity keeps its own.
bool seed_preferences(const fs::path& dir, const BrowserLaunchSettings& settings) {
  if (!settings.fingerprint) return false;
  const bool wanted = settings.fingerprint->do_not_track;
  auto seeded = seed_do_not_track(dir, profile_directory(settings.extra_args), wanted);
  if (!seeded) {
    core::log::warn(kLauncherTarget, "Could not set the profile's Do Not Track preference",
                    {{"error", seeded.error().message()}});
    return false;
  }
  core::log::debug(kLauncherTarget, "Set the profile's Do Not Track preference",
                   {{"enabled", wanted}, {"seeded", *seeded}});
  return wanted && *seeded;
}

}  // namespace

core::Result<LaunchedBrowser, BrowserError> ChromiumLauncher::launch(BrowserLaunchSettings settings) {
  if (settings.debug_port == 0)
    return core::Err(BrowserError::launch(
        "debug_port must be non-zero: --remote-debugging-port=0 sets navigator.webdriver to true"));
  RETURN_IF_ERROR(ensure_fingerprint_readable(settings.fingerprint));
  if (settings.proxy) RETURN_IF_ERROR(ensure_proxy_usable(*settings.proxy));
  ASSIGN_OR_RETURN(const fs::path exe, find_browser_executable(settings.executable_path, env_));

  const fs::path dir = absolute_user_data_dir(settings.user_data_dir);
  if (auto made = platform::create_owner_only_dirs(dir); !made) return core::Err(BrowserError::io(made.error().io));

  seed_local_state(dir);
  const bool shows_do_not_track = seed_preferences(dir, settings);
  RETURN_IF_ERROR(write_runtime_config(BrowserRuntimeConfig::from_launch_settings(settings), runtime_config_path(dir)));
  ASSIGN_OR_RETURN(std::optional<LaunchRelay> relay, start_launch_relay(settings.proxy));

  auto installed = installed_browser_version(exe);
  if (!installed) installed = cached_reported_version(exe);
  std::optional<SocketAddress> relay_address;
  if (relay) relay_address = relay->address;
  std::vector<std::string> args = build_browser_args(settings, relay_address, installed);

  if (settings.proxy) {
    RETURN_IF_ERROR(ensure_proxy_usable(*settings.proxy));
    if (!relay || !relay->relay)
      return core::Err(BrowserError::launch(
          "The configured proxy needs the local network relay, which is not running; refusing to launch"));
    RETURN_IF_ERROR(check_proxy_route(args, relay->address));
  }

  // The argument list can name extension folders and the like, never a secret: the proxy
  // argument carries only the relay's loopback address.
  core::log::debug(kLauncherTarget, "Spawning Chromium instance", {{"exe", exe.string()}, {"args", join_args(args)}});

  platform::SpawnOptions spawn;
  spawn.program = exe;
  spawn.args = args;
  spawn.stdin_mode = platform::Stdio::Null;
  spawn.stdout_mode = platform::Stdio::Null;
  // Read for the endpoint's notice, then drained for the browser's life.
  spawn.stderr_mode = platform::Stdio::Pipe;
  spawn.own_process_group = true;
  spawn.die_with_parent = true;
  spawn.job = true;
  for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"}) {
    const char* v = std::getenv(var);
    if (v != nullptr && core::is_valid_utf8(v)) spawn.env.emplace_back(var, std::string(v));
  }
  const FingerprintConfig* identity = settings.fingerprint ? &*settings.fingerprint : nullptr;
  for (auto& [name, value] : locale_environment(identity)) spawn.env.emplace_back(std::move(name), std::move(value));
  // The memory and processors the browser sees change the values it reports of itself.
  const auto memory = machine_environment(identity);
  spawn.env.insert(spawn.env.end(), memory.begin(), memory.end());
  auto child = platform::ChildProcess::spawn(spawn);
  if (!child) return core::Err(from_platform(child.error()));
  auto output = std::make_shared<BrowserOutput>(child->take_stderr());
  BrowserProcess process(std::move(*child));

  if (auto job = platform::process::assign_to_job(process.child()); !job)
    core::log::warn(kLauncherTarget, "Failed to assign Chromium process to the owner job object",
                    {{"error", job.error().display()}});

  // The child's pidfd turns readable at its exit; whatever ended the wait, the exit check decides.
  (void)watch_startup(process.child().pidfd(), *output, options_.early_exit_watch);
  ASSIGN_OR_RETURN(const auto status, try_wait_browser(process));
  if (status)
    return core::Err(BrowserError::launch("Browser process exited immediately upon launch with status: " +
                                          platform::to_string(*status)));
  if (auto* runtime = core::async::Runtime::current())
    core::async::spawn_detached(runtime->executor(), BrowserOutput::drain(output));

  const auto pid = process.id();
  core::log::info(kLauncherTarget, "Chromium process spawned successfully",
                  {{"profile_id", settings.profile_id},
                   {"pid", static_cast<std::uint64_t>(pid.value_or(0))},
                   {"port", static_cast<std::uint64_t>(settings.debug_port)},
                   {"user_data_dir", dir.string()}});
  LaunchedBrowser out{std::move(process),  std::move(settings.profile_id), dir, std::move(relay),
                      settings.debug_port, native_values_key(exe, args, memory), std::move(output),
                      shows_do_not_track};
  return out;
}

}  // namespace brindlecrest::browser::launch
