#include "browser/launch/host_platform.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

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
