#pragma once

// The brindlecrest executable run as a child process, its output read through pipes.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brindlecrest::desktop::testing {

#ifdef BC_DESKTOP_EXE
inline constexpr const char* kExe = BC_DESKTOP_EXE;
#else
inline constexpr const char* kExe = nullptr;
#endif

// One run of the executable with its standard output and error read through pipes.
class Process {
 public:
  // `env` is set in the child on top of this process's environment.
  explicit Process(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {}) {
    int out[2], err[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      std::vector<char*> argv;
      std::string exe = kExe;
      argv.push_back(exe.data());
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::setenv("NO_COLOR", "1", 1);
      for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
      ::execv(exe.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Process() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      (void)wait(std::chrono::seconds(10));
    }
    ::close(out_);
    ::close(err_);
  }

  pid_t pid() const { return pid_; }

  // Reads standard output until a line holds `needle` (at most 30 s); the line, or none.
  std::optional<std::string> line_with(std::string_view needle) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      for (auto nl = out_text_.find('\n'); nl != std::string::npos; nl = out_text_.find('\n')) {
        std::string line = out_text_.substr(0, nl);
        out_text_.erase(0, nl + 1);
        if (line.find(needle) != std::string::npos) return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !read_some(out_, out_text_, left)) return std::nullopt;
    }
  }

  // The exit status once the process has ended (at most `limit`), or none.
  std::optional<int> wait(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!status_) {
      int st = 0;
      const pid_t r = ::waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        break;
      }
      if (std::chrono::steady_clock::now() >= until) return std::nullopt;
      ::usleep(10000);
    }
    return status_;
  }

  // Everything on standard error once the process has ended.
  std::string errors() {
    std::string text;
    while (read_some(err_, text, std::chrono::milliseconds(2000))) {
    }
    return text;
  }

 private:
  static bool read_some(int fd, std::string& into, std::chrono::milliseconds timeout) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    into.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  std::string out_text_;
  std::optional<int> status_;
};

}  // namespace brindlecrest::desktop::testing
