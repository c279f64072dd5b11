#pragma once

// The brindlecrest executable run as a child process, its output read through pipes.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace brindlecrest::desktop::testing {

#ifdef BC_DESKTOP_EXE
inline constexpr const char* kExe = BC_DESKTOP_EXE;
#else
inline constexpr const char* kExe = nullptr;
#endif

// One run of the executable with its standard output and error read through pipes. Both are
// drained as the child writes them: a pipe nobody reads fills up, and the child's next log line
// then blocks whatever thread wrote it.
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
    drain_ = std::thread([this] { drain(); });
  }
  ~Process() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      (void)wait(std::chrono::seconds(10));
    }
    stop_ = true;
    drain_.join();
    ::close(out_);
    ::close(err_);
  }

  pid_t pid() const { return pid_; }

  // Reads standard output until a line holds `needle` (at most 30 s); the line, or none.
  std::optional<std::string> line_with(std::string_view needle) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::unique_lock lock(mu_);
    for (;;) {
      for (auto nl = out_text_.find('\n'); nl != std::string::npos; nl = out_text_.find('\n')) {
        std::string line = out_text_.substr(0, nl);
        out_text_.erase(0, nl + 1);
        if (line.find(needle) != std::string::npos) return line;
      }
      if (out_done_) return std::nullopt;
      if (grew_.wait_until(lock, until) == std::cv_status::timeout && out_text_.find('\n') == std::string::npos)
        return std::nullopt;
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

  // Everything on standard error so far, once it has been quiet for 2 s or has ended.
  std::string errors() {
    std::unique_lock lock(mu_);
    for (;;) {
      const std::size_t before = err_text_.size();
      if (err_done_ || !grew_.wait_for(lock, std::chrono::milliseconds(2000), [&] {
            return err_done_ || err_text_.size() != before;
          }))
        break;
    }
    return std::exchange(err_text_, std::string());
  }

 private:
  void drain() {
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    bool open[2] = {true, true};
    while (!stop_ && (open[0] || open[1])) {
      for (int i = 0; i < 2; ++i) fds[i].fd = open[i] ? (i == 0 ? out_ : err_) : -1;
      if (::poll(fds, 2, 100) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (!open[i] || fds[i].revents == 0) continue;
        char buf[4096];
        const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        std::lock_guard lock(mu_);
        if (n <= 0) {
          open[i] = false;
          (i == 0 ? out_done_ : err_done_) = true;
        } else {
          (i == 0 ? out_text_ : err_text_).append(buf, static_cast<std::size_t>(n));
        }
        grew_.notify_all();
      }
    }
  }

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  std::mutex mu_;
  std::condition_variable grew_;
  std::string out_text_, err_text_;
  bool out_done_ = false, err_done_ = false;
  std::atomic<bool> stop_{false};
  std::thread drain_;
  std::optional<int> status_;
};

}  // namespace brindlecrest::desktop::testing
