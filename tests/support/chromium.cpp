#include "support/chromium.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string_view>
#include <thread>

namespace brindlecrest::testing {

bool running_as_root() { return ::geteuid() == 0; }

std::optional<std::filesystem::path> chromium_binary() {
  if (const char* env = std::getenv("BRINDLECREST_CHROME_BIN"); env && *env) {
    return std::filesystem::path(env);
  }
  for (const char* candidate : {"/usr/lib/chromium/chromium", "/usr/lib/chromium-browser/chromium-browser"}) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec)) return std::filesystem::path(candidate);
  }
  return std::nullopt;
}

std::vector<std::string> chromium_test_switches(const std::filesystem::path& user_data_dir) {
  std::vector<std::string> args = {
      "--headless=new",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-dev-shm-usage",
      "--user-data-dir=" + user_data_dir.string(),
  };
  if (running_as_root()) args.emplace_back("--no-sandbox");
  return args;
}

ChromiumProcess::ChromiumProcess(const std::vector<std::string>& args, bool capture_stdout, const std::string& display) {
  auto binary = chromium_binary();
  if (!binary) return;
  std::vector<std::string> argv_text{binary->string()};
  for (auto& a : chromium_test_switches(dir_.path())) {
    if (!display.empty() && a.starts_with("--headless")) continue;
    argv_text.push_back(std::move(a));
  }
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!display.empty() && std::string_view(*e).starts_with("DISPLAY=")) continue;
    env_text.emplace_back(*e);
  }
  if (!display.empty()) env_text.push_back("DISPLAY=" + display);
  // Built before the fork: the child only calls async-signal-safe functions.
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out[2] = {-1, -1};
  if (capture_stdout && ::pipe2(out, O_CLOEXEC) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setpgid(0, 0);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(capture_stdout ? out[1] : null_fd, STDOUT_FILENO);
    ::dup2(null_fd, STDERR_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  if (capture_stdout) {
    ::close(out[1]);
    if (pid_ > 0) stdout_fd_ = out[0];
    else ::close(out[0]);
  }
}

ChromiumProcess::~ChromiumProcess() { stop(); }

std::string ChromiumProcess::read_stdout(std::chrono::milliseconds guard) {
  std::string text;
  if (stdout_fd_ < 0) return text;
  const auto deadline = std::chrono::steady_clock::now() + guard;
  char buf[4096];
  while (true) {
    pollfd p{stdout_fd_, POLLIN, 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      stop();
      break;
    }
    const ssize_t n = ::read(stdout_fd_, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

void ChromiumProcess::stop() {
  if (stdout_fd_ >= 0) {
    ::close(stdout_fd_);
    stdout_fd_ = -1;
  }
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  // The group may not exist yet when the child has not reached setpgid.
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

namespace {
std::vector<std::string> devtools_args(std::vector<std::string> extra) {
  extra.insert(extra.end(), {"--remote-debugging-port=0", "about:blank"});
  return extra;
}
}  // namespace

DevToolsBrowser::DevToolsBrowser(std::chrono::milliseconds wait, const std::string& display,
                                 const std::vector<std::string>& extra_args)
    : process_(devtools_args(extra_args), false, display) {
  if (!process_.started()) return;
  // The browser writes the file once it listens; there is no event to wait on.
  const auto file = process_.user_data_dir() / "DevToolsActivePort";
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (port_ == 0 && std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(file);
    unsigned port = 0;
    std::string path;
    if (in >> port >> path) {
      port_ = static_cast<std::uint16_t>(port);
      ws_path_ = std::move(path);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
}

}  // namespace brindlecrest::testing
