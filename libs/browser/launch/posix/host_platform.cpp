#include "browser/launch/host_platform.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "browser/launch/log_targets.hpp"
#include "core/log/log.hpp"
#include "core/utf8.hpp"
#include "core/text.hpp"
#include "platform/child_process.hpp"

namespace brindlecrest::browser::launch {

OsFamily host_os_family() {
#if defined(__APPLE__)
  return OsFamily::Mac;
#else
  return OsFamily::Linux;
#endif
}

std::vector<std::pair<std::string, std::string>> locale_environment(const FingerprintConfig* fingerprint) {
  if (fingerprint == nullptr) return {};
  std::string locale(core::trim_white_space(fingerprint->locale));
  if (locale.empty()) return {};
  // LANGUAGE outranks LC_ALL, LC_MESSAGES and LANG, and touches nothing but the message
  // language; the browser then derives its interface and Accept-Language defaults from it.
  for (char& c : locale) {
    if (c == '-') c = '_';
  }
  return {{"LANGUAGE", locale}};
}

namespace {

namespace fs = std::filesystem;

// A path LD_PRELOAD can carry: it splits its list at spaces and colons.
bool nameable_in_preload_list(const fs::path& path) {
  const std::string& text = path.native();
  return path.is_absolute() && text.find_first_of(": \t\n") == std::string::npos;
}

std::optional<fs::path> find_memory_preload() {
#if defined(BC_MEMORY_PRELOAD_NAME) && defined(BC_MEMORY_PRELOAD_BUILT)
  std::vector<fs::path> candidates;
  std::error_code ec;
  // Where the engine's process is looked for: an installed program has it beside itself or
  // under its prefix, a program of the build tree where the build made it.
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    candidates.push_back(self.parent_path() / BC_MEMORY_PRELOAD_NAME);
    candidates.push_back(self.parent_path().parent_path() / "libexec" / "brindlecrest" / BC_MEMORY_PRELOAD_NAME);
  }
  candidates.emplace_back(BC_MEMORY_PRELOAD_BUILT);
  for (const auto& c : candidates) {
    if (nameable_in_preload_list(c) && fs::is_regular_file(c, ec)) return c;
  }
#endif
  return std::nullopt;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> machine_environment(const FingerprintConfig* fingerprint) {
  if (fingerprint == nullptr || (fingerprint->device_memory_gb == 0 && fingerprint->hardware_concurrency == 0))
    return {};
  static const std::optional<fs::path> library = find_memory_preload();
  if (!library) {
    static std::once_flag told;
    std::call_once(told, [] {
      core::log::warn(kLauncherTarget,
                      "The memory library for browsers is missing; the guard rewrites the memory hints instead");
    });
    return {};
  }
  std::string preload = library->native();
  // A preload the user set for the browser stays, after ours.
  if (const char* theirs = std::getenv("LD_PRELOAD");
      theirs != nullptr && *theirs != '\0' && core::is_valid_utf8(theirs))
    preload += std::string(":") + theirs;
  std::vector<std::pair<std::string, std::string>> env;
  if (fingerprint->device_memory_gb != 0)
    env.emplace_back("BRINDLECREST_MEMORY_MB", std::to_string(std::uint64_t{fingerprint->device_memory_gb} * 1024));
  if (fingerprint->hardware_concurrency != 0)
    env.emplace_back("BRINDLECREST_PROCESSORS", std::to_string(fingerprint->hardware_concurrency));
  env.emplace_back("LD_PRELOAD", std::move(preload));
  return env;
}

StartupOutcome watch_startup(int exit_fd, BrowserOutput& output, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return StartupOutcome::Elapsed;
    pollfd fds[2] = {{.fd = exit_fd, .events = POLLIN, .revents = 0},
                     {.fd = output.fd(), .events = POLLIN, .revents = 0}};
    const int n = ::poll(fds, output.fd() >= 0 ? 2 : 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return StartupOutcome::Elapsed;
    if (fds[0].revents != 0) return StartupOutcome::Exited;
    if (fds[1].revents == 0) continue;
    const auto notice = output.read_available();
    if (notice == EndpointNotice::Listening || notice == EndpointNotice::Refused) return StartupOutcome::Noticed;
  }
}

VersionReport version_report_of_executable(const std::filesystem::path& executable, std::chrono::milliseconds limit) {
  platform::SpawnOptions options;
  options.program = executable;
  options.args = {"--version"};
  options.stdout_mode = platform::Stdio::Pipe;
  options.stderr_mode = platform::Stdio::Null;
  auto child = platform::ChildProcess::spawn(options);
  if (!child) return {};
  const int fd = child->take_stdout();
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Out of time before its output ended: whatever it says later is not its answer.
  bool in_time = false;
  while (fd >= 0 && out.size() < 4096) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[512];
    const auto n = ::read(fd, buf, sizeof buf);
    if (n <= 0) {
      in_time = true;
      break;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  if (out.size() >= 4096) in_time = true;
  if (fd >= 0) ::close(fd);
  auto status = child->wait_for(std::chrono::milliseconds(500));
  if (!status || !*status || !in_time) {
    (void)child->start_kill();
    (void)child->wait();
    return {};
  }
  if (!(*status)->success()) return {};
  return {true, parse_browser_version(out)};
}

}  // namespace brindlecrest::browser::launch
