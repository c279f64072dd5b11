#include "platform/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <linux/close_range.h>
#include <linux/sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <queue>
#include <thread>

#include <fmt/format.h>

#include "platform/posix/job_registry.hpp"

extern char** environ;

namespace brindlecrest::platform {
namespace {

int pidfd_open(int pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// The parent-death signal fires when the *thread* that forked the child ends, so every
// child is forked from this one thread, which lives as long as the process.
class Spawner {
 public:
  // Never destroyed: its thread must outlive every child. A forked copy of this process has
  // no spawner thread, so it starts its own.
  static Spawner& instance() {
    static std::mutex mu;
    static Spawner* s = nullptr;
    static pid_t owner = 0;
    std::lock_guard lock(mu);
    if (s == nullptr || owner != ::getpid()) {
      s = new Spawner;
      owner = ::getpid();
    }
    return *s;
  }

  void run(std::function<void()> job) {
    std::packaged_task<void()> task(std::move(job));
    auto done = task.get_future();
    {
      std::lock_guard lock(mu_);
      jobs_.push(std::move(task));
    }
    cv_.notify_one();
    done.get();
  }

 private:
  Spawner() : thread_([this] { loop(); }) {}

  void loop() {
    for (;;) {
      std::packaged_task<void()> task;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return !jobs_.empty(); });
        task = std::move(jobs_.front());
        jobs_.pop();
      }
      task();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::queue<std::packaged_task<void()>> jobs_;
  std::thread thread_;
};

struct Pipe {
  int fds[2] = {-1, -1};
  ~Pipe() { close_both(); }
  void close_both() {
    for (int& fd : fds)
      if (fd >= 0) {
        ::close(fd);
        fd = -1;
      }
  }
};

std::vector<std::string> merged_environment(const SpawnOptions& o) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view kv(*e);
    const auto name = kv.substr(0, kv.find('='));
    bool overridden = false;
    for (const auto& [k, v] : o.env) overridden |= (k == name);
    if (!overridden) env.emplace_back(kv);
  }
  for (const auto& [k, v] : o.env)
    if (v) env.push_back(k + "=" + *v);
  return env;
}

// Runs in the forked child: async-signal-safe calls only. Reports errno on `report` and exits
// when anything fails before exec.
[[noreturn]] void child_after_fork(const SpawnOptions& o, const posix::JobSlot* job, bool started_in_cgroup,
                                   pid_t parent, int report, int in, int out, int err, char* const* argv,
                                   char* const* envp, const char* cwd) {
  auto fail = [report]() {
    const int e = errno;
    (void)!::write(report, &e, sizeof e);
    ::_exit(127);
  };
  if (o.own_process_group && ::setpgid(0, 0) != 0) fail();
  if (o.die_with_parent) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail();
    if (::getppid() != parent) ::_exit(127);  // the parent died before the signal was armed
  }
  if (job != nullptr) {
    const auto entry = posix::job_enter(*job, started_in_cgroup);
    // Held by the watchdog without a cgroup: dying with the parent would hand the tree to init
    // before the watchdog reaches it. Until now the signal covered us; nothing has started yet.
    if (entry.registered && !entry.in_cgroup && o.die_with_parent) ::prctl(PR_SET_PDEATHSIG, 0);
  }
  // Signal dispositions and the mask are inherited; give the program the defaults. Handlers go
  // before the mask opens: until its program runs, the child may share our memory, and a
  // handler of ours must not run in it.
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction sa {};
    if (::sigaction(sig, nullptr, &sa) == 0 && sa.sa_handler != SIG_DFL && sa.sa_handler != SIG_IGN)
      ::signal(sig, SIG_DFL);
  }
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) ::signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  const int targets[3] = {0, 1, 2};
  const int sources[3] = {in, out, err};
  for (int i = 0; i < 3; ++i)
    if (sources[i] >= 0 && ::dup2(sources[i], targets[i]) < 0) fail();
  if (cwd != nullptr && ::chdir(cwd) != 0) fail();
  // Descriptors someone opened without close-on-exec (sockets, pipes) stay out of the child.
  ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execve(argv[0], argv, envp);
  fail();
  ::_exit(127);
}

// Starts a copy of this process inside the cgroup open as `cgroup_fd`, as fork() would start it
// beside us. Moving a started child there instead takes the system-wide cgroup write lock and
// waits for a scheduler grace period: tens of milliseconds on a busy machine. -1 with errno when
// the system cannot (then fork and join). ThreadSanitizer must see every fork, so its builds
// always fork.
pid_t fork_into_cgroup(int cgroup_fd) {
#if defined(__SANITIZE_THREAD__)
  (void)cgroup_fd;
  errno = ENOSYS;
  return -1;
#else
  clone_args args{};
  args.flags = CLONE_INTO_CGROUP;
  args.exit_signal = SIGCHLD;
  args.cgroup = static_cast<std::uint64_t>(cgroup_fd);
  return static_cast<pid_t>(::syscall(SYS_clone3, &args, sizeof args));
#endif
}

// A child that shares this process's memory until it runs its program, as vfork() starts one:
// no copy of our page tables to make, none to tear down at its exec, and no copy-on-write faults
// for our threads afterwards (a few milliseconds per start of a large process). The caller is
// suspended until the child has run its program or ended.
#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
constexpr bool kCanShareMemory = true;

// clone3 with the child on its own stack (`args->stack`), running `entry(arg)`, which does not
// return. Gives the child's id, or -errno.
[[gnu::noinline]] long clone3_running(clone_args* args, void (*entry)(void*), void* arg) {
  long ret;
  register void (*fn)(void*) asm("r12") = entry;
  register void* data asm("r13") = arg;
  asm volatile(
      "syscall\n\t"
      "testq %%rax, %%rax\n\t"
      "jnz 1f\n\t"
      // The child: the kernel has put it on the new stack, every other register as ours.
      "xorl %%ebp, %%ebp\n\t"
      "movq %%r13, %%rdi\n\t"
      "callq *%%r12\n\t"
      "movl $60, %%eax\n\t"  // exit(127), should the entry ever return
      "movl $127, %%edi\n\t"
      "syscall\n\t"
      "1:"
      : "=a"(ret)
      : "0"(static_cast<long>(SYS_clone3)), "D"(args), "S"(sizeof *args), "r"(fn), "r"(data)
      : "rcx", "r11", "memory", "cc");
  return ret;
}
#else
constexpr bool kCanShareMemory = false;
long clone3_running(clone_args*, void (*)(void*), void*) { return -ENOSYS; }
#endif

// The child's stack while it shares our memory: what runs there before its exec is small.
constexpr std::size_t kChildStack = 128 * 1024;

struct SharedStart {
  std::function<void()> run;  // the child's part; does not return
  static void entry(void* self) { static_cast<SharedStart*>(self)->run(); }
};

// -1 with errno when the system cannot start a child this way (then fork).
pid_t start_sharing_memory(int cgroup_fd, const std::function<void()>& child) {
  if (!kCanShareMemory) {
    errno = ENOSYS;
    return -1;
  }
  void* stack = ::mmap(nullptr, kChildStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return -1;
  SharedStart start{child};
  clone_args args{};
  args.flags = CLONE_VM | CLONE_VFORK | (cgroup_fd >= 0 ? CLONE_INTO_CGROUP : 0);
  args.exit_signal = SIGCHLD;
  args.stack = reinterpret_cast<std::uint64_t>(stack);
  args.stack_size = kChildStack;
  if (cgroup_fd >= 0) args.cgroup = static_cast<std::uint64_t>(cgroup_fd);
  // No handler of ours may run in the child; it opens the mask itself once it has put them away.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const long r = clone3_running(&args, &SharedStart::entry, &start);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::munmap(stack, kChildStack);
  if (r < 0) {
    errno = static_cast<int>(-r);
    return -1;
  }
  return static_cast<pid_t>(r);
}

}  // namespace

std::optional<std::filesystem::path> find_on_path(std::string_view name, std::string_view path_list) {
  while (true) {
    const auto colon = path_list.find(':');
    const std::string_view dir = path_list.substr(0, colon);
    const std::filesystem::path candidate =
        (dir.empty() ? std::filesystem::path(".") : std::filesystem::path(dir)) / name;
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    path_list.remove_prefix(colon + 1);
  }
}

std::string to_string(const ExitStatus& s) {
  if (s.code) {
    if (*s.code < 0) return fmt::format("exit code: 0x{:x}", static_cast<unsigned>(*s.code));
    return fmt::format("exit code: {}", *s.code);
  }
  if (s.signal) return fmt::format("signal: {}", *s.signal);
  return "unknown exit status";
}

core::Result<ChildProcess, PlatformError> ChildProcess::spawn(const SpawnOptions& o) {
  auto fail = [&](const std::string& what, std::error_code ec) {
    auto e = PlatformError::process_execution(fmt::format("{} {}: {}", what, o.program.string(), os_error_text(ec)));
    e.io = ec;
    return core::Err(std::move(e));
  };
  // Everything the child needs is built here: after fork only raw system calls are safe.
  std::vector<std::string> args;
  // execve searches nothing: a bare name becomes the file PATH names, as a shell would run it.
  std::string program = o.program.string();
  if (!program.empty() && program.find('/') == std::string::npos) {
    const char* path = std::getenv("PATH");
    if (auto found = find_on_path(program, path ? path : "")) program = found->string();
  }
  args.push_back(std::move(program));
  args.insert(args.end(), o.args.begin(), o.args.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto env = merged_environment(o);
  std::vector<char*> envp;
  const std::string cwd = o.working_dir.string();

  Pipe report, in, out, err;
  if (::pipe2(report.fds, O_CLOEXEC) != 0) return fail("cannot start", last_os_error());
  int devnull = -1;
  auto setup = [&](Stdio mode, Pipe& p, int& child_end, bool child_reads) -> bool {
    child_end = -1;
    if (mode == Stdio::Inherit) return true;
    if (mode == Stdio::Null) {
      if (devnull < 0) devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
      child_end = devnull;
      return devnull >= 0;
    }
    if (::pipe2(p.fds, O_CLOEXEC) != 0) return false;
    child_end = child_reads ? p.fds[0] : p.fds[1];
    return true;
  };
  int child_in, child_out, child_err;
  if (!setup(o.stdin_mode, in, child_in, true) || !setup(o.stdout_mode, out, child_out, false) ||
      !setup(o.stderr_mode, err, child_err, false)) {
    const auto ec = last_os_error();
    if (devnull >= 0) ::close(devnull);
    return fail("cannot start", ec);
  }

  std::optional<posix::JobSlot> job;
  if (o.job) job = posix::job_prepare();
  if (job && !job->mark.empty()) env.push_back(job->mark);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  int fork_errno = 0;
  const pid_t parent = ::getpid();
  auto do_fork = [&] {
    bool in_cgroup = false;
    auto child = [&] {
      child_after_fork(o, job ? &*job : nullptr, in_cgroup, parent, report.fds[1], child_in, child_out, child_err,
                       argv.data(), envp.data(), cwd.empty() ? nullptr : cwd.c_str());
    };
    const int cgroup_fd = job ? job->cgroup_fd : -1;
    if (cgroup_fd >= 0) {
      in_cgroup = true;
      pid = start_sharing_memory(cgroup_fd, child);
      if (pid < 0) in_cgroup = false;
    }
    if (pid < 0) pid = start_sharing_memory(-1, child);
    if (pid >= 0) return;
    if (cgroup_fd >= 0) {
      pid = fork_into_cgroup(cgroup_fd);
      in_cgroup = pid >= 0;
    }
    if (!in_cgroup) pid = ::fork();
    if (pid == 0) child();
    if (pid < 0) fork_errno = errno;
  };
  if (o.die_with_parent) Spawner::instance().run(do_fork);
  else do_fork();
  if (devnull >= 0) ::close(devnull);
  if (pid < 0) {
    if (job) posix::job_started(-1, *job);
    return fail("cannot start", {fork_errno, std::system_category()});
  }

  ::close(report.fds[1]);
  report.fds[1] = -1;
  int child_errno = 0;
  ssize_t r;
  do r = ::read(report.fds[0], &child_errno, sizeof child_errno);
  while (r < 0 && errno == EINTR);
  if (r == static_cast<ssize_t>(sizeof child_errno)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (job) {
      posix::job_started(-1, *job);
      posix::job_forget(pid);
    }
    return fail("cannot run", {child_errno, std::system_category()});
  }
  if (job) posix::job_started(pid, *job);

  ChildProcess child;
  child.pid_ = pid;
  child.pidfd_ = pidfd_open(pid);
  child.die_with_parent_ = o.die_with_parent;
  if (o.stdin_mode == Stdio::Pipe) {
    child.stdin_fd_ = in.fds[1];
    in.fds[1] = -1;
  }
  if (o.stdout_mode == Stdio::Pipe) {
    child.stdout_fd_ = out.fds[0];
    out.fds[0] = -1;
  }
  if (o.stderr_mode == Stdio::Pipe) {
    child.stderr_fd_ = err.fds[0];
    err.fds[0] = -1;
  }
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      pidfd_(std::exchange(o.pidfd_, -1)),
      stdin_fd_(std::exchange(o.stdin_fd_, -1)),
      stdout_fd_(std::exchange(o.stdout_fd_, -1)),
      stderr_fd_(std::exchange(o.stderr_fd_, -1)),
      die_with_parent_(o.die_with_parent_),
      status_(o.status_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
  if (this != &o) {
    close_all();
    pid_ = std::exchange(o.pid_, -1);
    pidfd_ = std::exchange(o.pidfd_, -1);
    stdin_fd_ = std::exchange(o.stdin_fd_, -1);
    stdout_fd_ = std::exchange(o.stdout_fd_, -1);
    stderr_fd_ = std::exchange(o.stderr_fd_, -1);
    die_with_parent_ = o.die_with_parent_;
    status_ = o.status_;
  }
  return *this;
}

ChildProcess::~ChildProcess() { close_all(); }

void ChildProcess::close_all() {
  for (int* fd : {&pidfd_, &stdin_fd_, &stdout_fd_, &stderr_fd_})
    if (*fd >= 0) {
      ::close(*fd);
      *fd = -1;
    }
}

std::optional<uint32_t> ChildProcess::id() const {
  if (status_ || pid_ <= 0) return std::nullopt;
  return static_cast<uint32_t>(pid_);
}

namespace {
ExitStatus decode(int status) {
  if (WIFEXITED(status)) return {.code = WEXITSTATUS(status)};
  if (WIFSIGNALED(status)) return {.signal = WTERMSIG(status)};
  return {};
}
}  // namespace

core::Result<std::optional<ExitStatus>, PlatformError> ChildProcess::try_wait() {
  if (status_) return status_;
  if (pid_ <= 0) return core::Err(PlatformError::io_error(std::make_error_code(std::errc::no_child_process)));
  int status = 0;
  pid_t r;
  do r = ::waitpid(pid_, &status, WNOHANG);
  while (r < 0 && errno == EINTR);
  if (r < 0) return core::Err(PlatformError::io_error(last_os_error()));
  if (r == 0) return std::optional<ExitStatus>{};
  status_ = decode(status);
  posix::job_forget(pid_);
  if (pidfd_ >= 0) {
    ::close(pidfd_);
    pidfd_ = -1;
  }
  return status_;
}

core::Result<ExitStatus, PlatformError> ChildProcess::wait() {
  if (status_) return *status_;
  if (pid_ <= 0) return core::Err(PlatformError::io_error(std::make_error_code(std::errc::no_child_process)));
  int status = 0;
  pid_t r;
  do r = ::waitpid(pid_, &status, 0);
  while (r < 0 && errno == EINTR);
  if (r < 0) return core::Err(PlatformError::io_error(last_os_error()));
  status_ = decode(status);
  posix::job_forget(pid_);
  if (pidfd_ >= 0) {
    ::close(pidfd_);
    pidfd_ = -1;
  }
  return *status_;
}

core::Result<std::optional<ExitStatus>, PlatformError> ChildProcess::wait_for(std::chrono::milliseconds limit) {
  if (status_) return status_;
  if (pidfd_ >= 0) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{.fd = pidfd_, .events = POLLIN, .revents = 0};
      const int n = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      return try_wait();
    }
  }
  return try_wait();
}

core::Result<void, PlatformError> ChildProcess::start_kill() {
  if (status_ || pid_ <= 0)
    return core::Err(PlatformError::io_error(std::make_error_code(std::errc::invalid_argument)));
  // Through the pidfd: the pid cannot have been recycled while we hold it.
  const long r = pidfd_ >= 0 ? ::syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0) : ::kill(pid_, SIGKILL);
  if (r != 0) return core::Err(PlatformError::io_error(last_os_error()));
  return core::Ok;
}

}  // namespace brindlecrest::platform
