#pragma once

// The back end a benchmark measures: `brindlecrest --headless` on a data folder, as the front end
// and the tool server meet it, with the address it announces and a bridge client on it.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "bridge_client_support.hpp"

namespace brindlecrest::bench {

// The desktop program a benchmark starts: BENCH_BRINDLECREST, else the one the build made (if
// the target names it).
inline const char* desktop_exe() {
  if (const char* chosen = std::getenv("BENCH_BRINDLECREST")) return chosen;
#ifdef BC_DESKTOP_EXE
  return BC_DESKTOP_EXE;
#else
  return nullptr;
#endif
}

// A whole-number setting from the environment, at least 1; `fallback` when unset.
inline int setting(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v ? std::max(1, std::atoi(v)) : fallback;
}

class HeadlessApp {
 public:
  struct Options {
    std::optional<std::filesystem::path> chrome;  // BRINDLECREST_CHROME_BIN; none: the back end's own search
    std::chrono::seconds start_limit{30};
  };

  // Starts `exe` and waits for its address (empty when it did not come within the limit).
  HeadlessApp(const char* exe, const std::filesystem::path& data, const Options& options)
      : output_(data / "stdout.txt") {
    // Its output goes to a file: a pipe left unread would stop it once full.
    const std::string out_path = output_.string();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // a bench that dies takes its back end along
      const int fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      if (options.chrome) ::setenv("BRINDLECREST_CHROME_BIN", options.chrome->c_str(), 1);
      ::setenv("DISPLAY", "", 1);
      ::setenv("NO_COLOR", "1", 1);
      const std::string d = data.string();
      ::execl(exe, exe, "--headless", "--data-dir", d.c_str(), "--port", "0", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // The back end announces its address on its output, which has no event to wait on here.
    for (const auto until = std::chrono::steady_clock::now() + options.start_limit;
         std::chrono::steady_clock::now() < until && address_.empty();) {
      std::ifstream in(output_);
      const std::string text((std::istreambuf_iterator<char>(in)), {});
      const auto at = text.find("http://127.0.0.1:");
      const auto end = at == std::string::npos ? at : text.find_first_of("\r\n", at);
      if (end != std::string::npos) address_ = text.substr(at, end - at);
      else std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~HeadlessApp() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int st = 0;
      ::waitpid(pid_, &st, 0);
    }
  }
  HeadlessApp(const HeadlessApp&) = delete;
  HeadlessApp& operator=(const HeadlessApp&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& address() const { return address_; }
  bool started() const { return !address_.empty(); }
  // Everything the back end printed (its log lines among it).
  const std::filesystem::path& output() const { return output_; }

  // A bridge connection as the front end makes it; null when refused.
  std::unique_ptr<desktop::testing::BridgeClient> connect(
      std::chrono::milliseconds read_timeout = std::chrono::seconds(60)) const {
    const auto port = desktop::testing::port_of(address_);
    auto client = desktop::testing::BridgeClient::connect({port, "/bridge?token=" + desktop::testing::token_of(address_),
                                                           "http://127.0.0.1:" + std::to_string(port), read_timeout});
    return client ? std::move(client).value() : nullptr;
  }

  // Resident memory now, in MB (0 once the process is gone).
  double rss_mb() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(in, line);)
      if (line.starts_with("VmRSS:")) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0;
  }

  // Samples until the resident size has not fallen for `quiet` (at most `bound`); the last sample.
  double settled_rss_mb(std::chrono::seconds quiet, std::chrono::seconds bound) const {
    using Clock = std::chrono::steady_clock;
    double low = rss_mb();
    auto last_fall = Clock::now();
    for (const auto until = Clock::now() + bound; Clock::now() < until && Clock::now() - last_fall < quiet;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const double now = rss_mb();
      if (now < low - 1) {
        low = now;
        last_fall = Clock::now();
      }
    }
    return rss_mb();
  }

 private:
  std::filesystem::path output_;
  pid_t pid_ = -1;
  std::string address_;
};

}  // namespace brindlecrest::bench
