#include "platform/process_tree.hpp"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <iterator>
#include <fstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/log/log.hpp"
#include "platform/posix/job_registry.hpp"
#include "platform/posix/proc_stat.hpp"

namespace brindlecrest::platform::process {
namespace {

using posix::ProcStat;

constexpr auto kTreeExitWait = std::chrono::seconds(5);

int pidfd_open(int pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfd_signal(int fd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0)); }

std::vector<ProcStat> scan_proc() {
  std::vector<ProcStat> out;
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d)) {
    std::string_view name(e->d_name);
    if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos) continue;
    ProcStat st;
    if (posix::read_proc_stat(std::atoi(e->d_name), st)) out.push_back(st);
  }
  ::closedir(d);
  return out;
}

// A process held by pidfd, checked to be the one seen in the scan.
struct Held {
  int pid;
  int fd;
};

class Tree {
 public:
  ~Tree() {
    for (auto& h : held_) ::close(h.fd);
  }

  // Opens a pidfd on `st.pid` and keeps it when the process is still the one scanned.
  bool hold(const ProcStat& st) {
    const int fd = pidfd_open(st.pid);
    if (fd < 0) return false;
    ProcStat now;
    if (!posix::read_proc_stat(st.pid, now) || now.start_time != st.start_time) {
      ::close(fd);
      return false;
    }
    held_.push_back({st.pid, fd});
    index_[st.pid] = held_.size() - 1;
    return true;
  }
  bool contains(int pid) const { return index_.contains(pid); }
  std::vector<Held>& held() { return held_; }

 private:
  std::vector<Held> held_;
  std::unordered_map<int, size_t> index_;
};

// Stops the root and everything it started so nothing forks while the tree is collected.
TreeSignal freeze(uint32_t pid, Tree& tree) {
  TreeSignal out;
  if (pid == 0 || pid == 1 || pid > static_cast<uint32_t>(INT_MAX)) return out;
  // A stale pid from an earlier run can be ours now; stopping ourselves would hang for good.
  const int self = ::getpid();
  if (static_cast<int>(pid) == self) return out;
  ProcStat root;
  if (!posix::read_proc_stat(static_cast<int>(pid), root) || !tree.hold(root)) return out;
  out.found = true;
  (void)pidfd_signal(tree.held().front().fd, SIGSTOP);
  const bool leader = root.pgid == root.pid;
  for (int pass = 0; pass < 8; ++pass) {
    bool grew = false;
    for (const ProcStat& st : scan_proc()) {
      if (st.pid <= 1 || st.pid == self || tree.contains(st.pid) || st.start_time < root.start_time) continue;
      const bool member = (leader && st.pgid == root.pid) || tree.contains(st.ppid);
      if (!member || !tree.hold(st)) continue;
      (void)pidfd_signal(tree.held().back().fd, SIGSTOP);
      grew = true;
    }
    if (!grew) break;
  }
  return out;
}

// A tree started into the job lives in a cgroup of its own: its members are held (so the wait
// below covers those that left the tree's sessions and groups) and the cgroup is killed whole.
// Without a cgroup, the processes that carry the tree's mark are held and stopped: those that
// left it after their parent had exited are no longer below the root.
void hold_job_members(uint32_t pid, Tree& tree) {
  const std::string folder = posix::job_cgroup(static_cast<int>(pid));
  if (!folder.empty()) {
    std::ifstream members(folder + "/cgroup.procs");
    for (int member; members >> member;) {
      ProcStat st;
      if (!tree.contains(member) && posix::read_proc_stat(member, st)) (void)tree.hold(st);
    }
    (void)posix::cgroup_kill(folder);
    return;
  }
  const std::string mark = posix::job_mark(static_cast<int>(pid));
  if (mark.empty()) return;
  const int self = ::getpid();
  for (const ProcStat& st : scan_proc()) {
    if (st.pid <= 1 || st.pid == self || tree.contains(st.pid)) continue;
    if (!posix::environ_has(st.pid, mark.data(), mark.size(), true) || !tree.hold(st)) continue;
    (void)pidfd_signal(tree.held().back().fd, SIGSTOP);
  }
}

// The error of signalling the root, the one failure that matters to callers.
std::error_code kill_all(Tree& tree) {
  std::error_code root_error;
  for (auto& h : tree.held()) {
    if (pidfd_signal(h.fd, SIGKILL) != 0 && errno != ESRCH && &h == &tree.held().front())
      root_error = {errno, std::system_category()};
  }
  return root_error;
}

// A pidfd turns readable when its process has exited.
void wait_gone(Tree& tree, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (auto& h : tree.held()) {
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      pollfd p{.fd = h.fd, .events = POLLIN, .revents = 0};
      const int n = ::poll(&p, 1, static_cast<int>(left.count()));
      if (n < 0 && errno == EINTR) continue;
      break;
    }
  }
}

}  // namespace

TreeSignal signal_process_tree(uint32_t pid) {
  Tree tree;
  TreeSignal out = freeze(pid, tree);
  if (out.found) {
    hold_job_members(pid, tree);
    out.error = kill_all(tree);
  }
  return out;
}

void kill_process_tree(uint32_t pid) {
  Tree tree;
  if (freeze(pid, tree).found) hold_job_members(pid, tree);
  (void)kill_all(tree);
  wait_gone(tree, kTreeExitWait);
}

void kill_child_tree(ChildProcess& child) {
  // Collect the tree before the child dies: afterwards its children are reparented and
  // only the process group still ties them to it.
  Tree tree;
  const auto pid = child.id();
  if (pid && freeze(*pid, tree).found) hold_job_members(*pid, tree);
  if (auto killed = child.start_kill(); !killed)
    core::log::warn("brindlecrest_platform::process",
                    "Failed to start_kill on child process: " + killed.error().display());
  if (child.id()) {
    (void)kill_all(tree);
    wait_gone(tree, kTreeExitWait);
  }
}

bool process_runs(uint32_t pid) {
  if (pid == 0 || pid > static_cast<uint32_t>(INT_MAX)) return false;
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'Z';
}

core::Result<void, PlatformError> assign_to_job(const ChildProcess& child) {
  const auto pid = child.id();
  if (!pid) return core::Err(PlatformError::job_object("child process has already exited"));
  // A child started into the job is in it already, unless the watchdog could not start.
  if (posix::job_holds(static_cast<int>(*pid))) {
    if (auto ec = posix::job_start_error()) return core::Err(PlatformError::job_object(ec));
    return core::Ok;
  }
  if (auto ec = posix::job_register(static_cast<int>(*pid))) return core::Err(PlatformError::job_object(ec));
  return core::Ok;
}

}  // namespace brindlecrest::platform::process
