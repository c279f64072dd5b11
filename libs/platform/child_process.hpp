#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "platform/platform_error.hpp"

namespace brindlecrest::platform {

// How a child ended: an exit code, or the signal that ended it.
struct ExitStatus {
  std::optional<int> code;
  std::optional<int> signal;
  bool success() const { return code && *code == 0; }
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

// "exit code: N" (hexadecimal with 0x when the high bit is set) or "signal: N".
std::string to_string(const ExitStatus& status);

// The first executable regular file called `name` in the folders of `path_list` (PATH's form, an
// empty entry being the current folder); none when no folder holds one.
std::optional<std::filesystem::path> find_on_path(std::string_view name, std::string_view path_list);

enum class Stdio { Inherit, Null, Pipe };

struct SpawnOptions {
  std::filesystem::path program;      // run directly, never through a shell; a bare name is looked up on PATH
  std::vector<std::string> args;      // after argv[0]
  std::filesystem::path working_dir;  // empty: the current directory
  // Variables set on top of the inherited environment; a nullopt value removes the variable.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  Stdio stdin_mode = Stdio::Null;
  Stdio stdout_mode = Stdio::Inherit;
  Stdio stderr_mode = Stdio::Inherit;
  // The child leads a process group of its own, so its whole tree can be ended together.
  bool own_process_group = true;
  // The child gets SIGKILL when this process dies, however it dies.
  bool die_with_parent = true;
  // The child starts inside this process's job (see process::assign_to_job) before it runs any
  // code of its own, so nothing it starts can leave the tree: a process that starts a session
  // of its own or daemonises still ends with the job.
  bool job = false;
};

// A started child process. Knows its pid until it has been waited for; holds a pidfd so
// signals never reach a recycled pid.
class ChildProcess {
 public:
  // Fails with ProcessExecution naming the program and the system error when it cannot start.
  static core::Result<ChildProcess, PlatformError> spawn(const SpawnOptions& options);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Closes descriptors only: the process is neither killed nor waited for.
  ~ChildProcess();

  // None once the child has been waited for.
  std::optional<uint32_t> id() const;
  std::optional<ExitStatus> exit_status() const { return status_; }
  bool die_with_parent() const { return die_with_parent_; }
  // A descriptor that becomes readable when the child exits; -1 once waited for.
  int pidfd() const { return pidfd_; }

  // Reaps the child if it has exited; none while it still runs.
  core::Result<std::optional<ExitStatus>, PlatformError> try_wait();
  // Blocks until the child exits.
  core::Result<ExitStatus, PlatformError> wait();
  // Waits at most `limit`; none when the child still runs afterwards.
  core::Result<std::optional<ExitStatus>, PlatformError> wait_for(std::chrono::milliseconds limit);
  // Sends SIGKILL to the child alone. Fails once the child has been waited for.
  core::Result<void, PlatformError> start_kill();

  // Pipe ends for Stdio::Pipe (-1 otherwise); ownership passes to the caller.
  int take_stdin() { return std::exchange(stdin_fd_, -1); }
  int take_stdout() { return std::exchange(stdout_fd_, -1); }
  int take_stderr() { return std::exchange(stderr_fd_, -1); }

 private:
  ChildProcess() = default;
  void close_all();

  int pid_ = -1;
  int pidfd_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  bool die_with_parent_ = false;
  std::optional<ExitStatus> status_;
};

}  // namespace brindlecrest::platform
