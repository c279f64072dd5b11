#include "platform/posix/job_registry.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "platform/posix/proc_stat.hpp"

namespace brindlecrest::platform::posix {
namespace {

struct Message {
  int32_t op;  // 1 add, 2 forget
  int32_t pid;
  uint64_t start_time;
};
static_assert(sizeof(Message) <= PIPE_BUF, "pipe writes of one message must be atomic");

constexpr int kMaxEntries = 4096;
constexpr int kMaxCaught = 8192;
constexpr long kCgroupDrainMs = 5000;
// What a reaped child's cgroup is given to empty after its kill before it is left to the watchdog.
constexpr long kReapDrainMs = 1000;

// ---- The watchdog: static storage, raw system calls only. It runs after fork() and must not
// allocate.

struct Entry {
  int pid;
  uint64_t start_time;
};

// The processes a sweep has stopped so far.
struct Caught {
  int pids[kMaxCaught];
  int count = 0;
  bool has(int pid) const {
    for (int i = 0; i < count; ++i)
      if (pids[i] == pid) return true;
    return false;
  }
};

// What a sweep stops besides the children of what it has stopped: registered processes with
// the members of their groups (none older than its entry), and processes whose environment
// carries `mark` (an entry beginning with it, or with `whole_mark` equal to it).
struct SweepTargets {
  const Entry* entries = nullptr;
  int entry_count = 0;
  const char* mark = nullptr;
  unsigned long mark_len = 0;
  bool whole_mark = false;
  int skip = 0;  // the sweeping process itself
};

Entry g_entries[kMaxEntries];
int g_entry_count = 0;
Caught g_caught;
// The job's cgroup folder, written before the watchdog forks; empty without cgroups.
char g_cgroup_base[4096];
// The start of the environment entry that marks every child of this process held without a
// cgroup ("BRINDLECREST_JOB_<pid>_<start time>="), written before the watchdog forks.
char g_mark[64];
unsigned long g_mark_len = 0;

// dst = a + b, cut to fit.
void join_path(char* dst, size_t size, const char* a, const char* b) {
  size_t n = 0;
  for (const char* s = a; *s && n + 1 < size; ++s) dst[n++] = *s;
  for (const char* s = b; *s && n + 1 < size; ++s) dst[n++] = *s;
  dst[n] = '\0';
}

struct Dirent64 {
  uint64_t ino;
  int64_t off;
  unsigned short reclen;
  unsigned char type;
  char name[1];
};

// Calls f(entry) for every entry of the open folder.
template <class F>
void for_each_entry(int dir, F f) {
  alignas(8) char buf[8192];
  for (;;) {
    const long n = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
    if (n <= 0) break;
    for (long off = 0; off < n;) {
      auto* d = reinterpret_cast<Dirent64*>(buf + off);
      off += d->reclen;
      f(*d);
    }
  }
}

// One pass over /proc: stops the targets and the children of stopped processes. Stopping first
// keeps every child attached to its parent until the whole tree is known; a killed parent would
// hand its children to init.
bool stop_pass(const SweepTargets& t, Caught& caught) {
  bool any = false;
  const int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  for_each_entry(dir, [&](const Dirent64& d) {
    int pid = 0;
    bool digits = d.name[0] != '\0';
    for (const char* c = d.name; *c; ++c) {
      if (*c < '0' || *c > '9') {
        digits = false;
        break;
      }
      pid = pid * 10 + (*c - '0');
    }
    if (!digits || pid <= 1 || pid == t.skip || caught.has(pid)) return;
    ProcStat st;
    if (!read_proc_stat(pid, st)) return;
    bool target = caught.has(st.ppid);
    for (int i = 0; i < t.entry_count && !target; ++i)
      target = (st.pid == t.entries[i].pid || st.pgid == t.entries[i].pid) && st.start_time >= t.entries[i].start_time;
    if (!target && t.mark_len > 0) target = environ_has(pid, t.mark, t.mark_len, t.whole_mark);
    if (!target) return;
    ::kill(pid, SIGSTOP);
    if (caught.count < kMaxCaught) caught.pids[caught.count++] = pid;
    any = true;
  });
  ::close(dir);
  return any;
}

// Stops the targets and everything they started, in passes that repeat until no new process
// turns up, then kills them all.
void sweep(const SweepTargets& t, Caught& caught) {
  for (int pass = 0; pass < 16; ++pass)
    if (!stop_pass(t, caught)) break;
  for (int i = 0; i < caught.count; ++i) ::kill(caught.pids[i], SIGKILL);
}

long monotonic_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000 + ts.tv_nsec / 1'000'000;
}

bool populated(int events_fd) {
  char buf[256];
  const long n = ::pread(events_fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return false;
  buf[n] = '\0';
  const char want[] = "populated 1";
  for (long i = 0; i + static_cast<long>(sizeof want) - 1 <= n; ++i) {
    bool match = true;
    for (size_t j = 0; j + 1 < sizeof want && match; ++j) match = buf[i + static_cast<long>(j)] == want[j];
    if (match) return true;
  }
  return false;
}

// Kills every process of the job's cgroups; the kernel leaves none of them time to fork.
void kill_cgroups() {
  char path[sizeof g_cgroup_base + 32];
  join_path(path, sizeof path, g_cgroup_base, "/cgroup.kill");
  if (const int fd = ::open(path, O_WRONLY | O_CLOEXEC); fd >= 0) {
    (void)!::write(fd, "1", 1);
    ::close(fd);
  }
}

// Waits until the cgroup folder holds no process, or `limit_ms` passes.
void wait_drained(const char* folder, long limit_ms) {
  char path[sizeof g_cgroup_base + 32];
  join_path(path, sizeof path, folder, "/cgroup.events");
  if (const int fd = ::open(path, O_RDONLY | O_CLOEXEC); fd >= 0) {
    // The file signals a change of its contents as a priority event.
    const long deadline = monotonic_ms() + limit_ms;
    while (populated(fd)) {
      const long left = deadline - monotonic_ms();
      if (left <= 0) break;
      pollfd p{.fd = fd, .events = POLLPRI, .revents = 0};
      (void)::poll(&p, 1, static_cast<int>(left));
    }
    ::close(fd);
  }
}

// Waits (bounded) until the job's cgroups are empty and removes them.
void remove_cgroups() {
  wait_drained(g_cgroup_base, kCgroupDrainMs);
  if (const int dir = ::open(g_cgroup_base, O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    for_each_entry(dir, [&](const Dirent64& d) {
      if (d.type != DT_DIR || d.name[0] == '.') return;
      (void)::unlinkat(dir, d.name, AT_REMOVEDIR);
    });
    ::close(dir);
  }
  (void)::rmdir(g_cgroup_base);
}

[[noreturn]] void watchdog_main(int rd) {
  ::setpgid(0, 0);  // out of the terminal's group: a Ctrl-C must not end the guard first
  for (int sig : {SIGINT, SIGHUP, SIGPIPE, SIGTERM, SIGQUIT}) ::signal(sig, SIG_IGN);
  const int devnull = ::open("/dev/null", O_RDWR);
  for (int fd = 0; fd < 3; ++fd)
    if (devnull >= 0 && fd != rd) ::dup2(devnull, fd);
  // Hold no other descriptor of the parent (pipes a test harness waits on, for one).
  if (rd > 3) ::syscall(SYS_close_range, 3U, static_cast<unsigned>(rd - 1), 0U);
  ::syscall(SYS_close_range, static_cast<unsigned>(rd + 1), ~0U, 0U);

  char buf[sizeof(Message) * 64];
  size_t have = 0;
  for (;;) {
    const long r = ::read(rd, buf + have, sizeof buf - have);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    have += static_cast<size_t>(r);
    size_t used = 0;
    while (have - used >= sizeof(Message)) {
      Message m;
      __builtin_memcpy(&m, buf + used, sizeof m);
      used += sizeof m;
      if (m.op == 1 && g_entry_count < kMaxEntries) {
        g_entries[g_entry_count++] = {m.pid, m.start_time};
      } else if (m.op == 2) {
        for (int i = 0; i < g_entry_count; ++i)
          if (g_entries[i].pid == m.pid) {
            g_entries[i] = g_entries[--g_entry_count];
            break;
          }
      }
    }
    __builtin_memmove(buf, buf + used, have - used);
    have -= used;
  }
  // The owner is gone. A cgroup ends its whole tree at once. Registered trees, and what left
  // them after their root had exited (it carries the owner's mark), are collected by a sweep.
  if (g_cgroup_base[0] != '\0') kill_cgroups();
  sweep({.entries = g_entries, .entry_count = g_entry_count, .mark = g_mark, .mark_len = g_mark_len}, g_caught);
  if (g_cgroup_base[0] != '\0') remove_cgroups();
  ::_exit(0);
}

bool send_raw(int fd, const Message& m) {
  for (;;) {
    const long w = ::write(fd, &m, sizeof m);
    if (w == static_cast<long>(sizeof m)) return true;
    if (w < 0 && errno == EINTR) continue;
    return false;
  }
}

// ---- This process's side.

// "\040" and the like in /proc/self/mountinfo paths.
std::string unescape_mount_path(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '7') {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The cgroup2 folder this process lives in, or empty when there is none.
std::string own_cgroup_folder() {
  std::string path;
  {
    std::ifstream in("/proc/self/cgroup");
    for (std::string line; std::getline(in, line);)
      if (line.rfind("0::", 0) == 0) path = line.substr(3);
  }
  if (path.empty() || path[0] != '/') return {};
  std::ifstream in("/proc/self/mountinfo");
  for (std::string line; std::getline(in, line);) {
    const auto dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream tail(line.substr(dash + 3));
    std::string fstype;
    tail >> fstype;
    if (fstype != "cgroup2") continue;
    std::istringstream head(line.substr(0, dash));
    std::string id, parent, dev, root, mount_point;
    head >> id >> parent >> dev >> root >> mount_point;
    root = unescape_mount_path(root);
    mount_point = unescape_mount_path(mount_point);
    if (root != "/") {
      if (path.rfind(root, 0) != 0) continue;
      path = path.substr(root.size());
      if (path.empty()) path = "/";
    }
    return mount_point + (path == "/" ? "" : path);
  }
  return {};
}

// A folder of our own for the job's cgroups, when the system delegates one to us and can kill
// a cgroup's whole tree.
std::string make_cgroup_base() {
  const std::string own = own_cgroup_folder();
  if (own.empty()) return {};
  const std::string base = own + "/brindlecrest-" + std::to_string(::getpid());
  if (::mkdir(base.c_str(), 0755) != 0 && errno != EEXIST) return {};
  if (::access((base + "/cgroup.kill").c_str(), W_OK) != 0 || ::access((base + "/cgroup.procs").c_str(), W_OK) != 0) {
    (void)::rmdir(base.c_str());
    return {};
  }
  return base;
}

// A child started into the job: its cgroup folder, or the environment entry its tree carries.
struct JobChild {
  std::string cgroup;
  std::string mark;
};

struct Owner {
  pid_t pid = 0;
  int write_fd = -1;
  std::error_code start_error;
  JobMode mode = JobMode::Subreaper;
  std::string cgroup_base;
  std::string mark;  // the beginning of every child's mark
  uint64_t next_cgroup = 0;
  uint64_t next_mark = 0;
  std::map<int, JobChild> children;
};

std::mutex g_mu;
Owner g_owner;
std::atomic<bool> g_avoid_cgroups{false};

void start_watchdog(Owner& o) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    o.start_error = {errno, std::system_category()};
    return;
  }
  // The caller keeps the folder's name and the mark shorter than the buffers.
  o.cgroup_base.copy(g_cgroup_base, o.cgroup_base.size());
  g_cgroup_base[o.cgroup_base.size()] = '\0';
  g_mark_len = o.mark.copy(g_mark, sizeof g_mark - 1);
  g_mark[g_mark_len] = '\0';
  const pid_t pid = ::fork();
  if (pid < 0) {
    o.start_error = {errno, std::system_category()};
    ::close(fds[0]);
    ::close(fds[1]);
    return;
  }
  if (pid == 0) {
    ::close(fds[1]);
    watchdog_main(fds[0]);
  }
  ::close(fds[0]);
  o.write_fd = fds[1];
  // The watchdog is not our concern to reap; it only exits after we are gone.
}

// Started once per process; a forked copy of this process gets a watchdog of its own rather
// than sharing its parent's.
Owner& owner_locked() {
  if (g_owner.pid != ::getpid()) {
    if (g_owner.pid != 0 && g_owner.write_fd >= 0) ::close(g_owner.write_fd);
    g_owner = Owner{};
    if (!g_avoid_cgroups.load()) g_owner.cgroup_base = make_cgroup_base();
    if (g_owner.cgroup_base.size() >= sizeof g_cgroup_base) {
      (void)::rmdir(g_owner.cgroup_base.c_str());
      g_owner.cgroup_base.clear();
    }
    g_owner.mode = g_owner.cgroup_base.empty() ? JobMode::Subreaper : JobMode::Cgroup;
    ProcStat self;
    (void)read_proc_stat(::getpid(), self);
    g_owner.mark = "BRINDLECREST_JOB_" + std::to_string(::getpid()) + "_" + std::to_string(self.start_time) + "=";
    start_watchdog(g_owner);
    if (g_owner.write_fd < 0 && !g_owner.cgroup_base.empty()) {
      (void)::rmdir(g_owner.cgroup_base.c_str());
      g_owner.cgroup_base.clear();
      g_owner.mode = JobMode::Subreaper;
    }
    g_owner.pid = ::getpid();
  }
  return g_owner;
}

}  // namespace

JobSlot job_prepare() {
  JobSlot slot;
  std::lock_guard lock(g_mu);
  Owner& o = owner_locked();
  slot.watchdog_fd = o.write_fd;
  if (!o.cgroup_base.empty()) {
    std::string dir = o.cgroup_base + "/" + std::to_string(++o.next_cgroup);
    if (::mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST) {
      const int fd = ::open((dir + "/cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC);
      if (fd >= 0) {
        slot.cgroup_procs_fd = fd;
        slot.cgroup_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        slot.cgroup = std::move(dir);
      } else {
        (void)::rmdir(dir.c_str());
      }
    }
  }
  // Without a cgroup the child is the subreaper of its tree; what outlives it is found by this.
  if (slot.cgroup.empty()) slot.mark = o.mark + std::to_string(++o.next_mark);
  return slot;
}

void job_started(int pid, JobSlot& slot) {
  for (int* fd : {&slot.cgroup_fd, &slot.cgroup_procs_fd}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  if (pid <= 0) {
    if (!slot.cgroup.empty()) (void)::rmdir(slot.cgroup.c_str());
    return;
  }
  std::lock_guard lock(g_mu);
  if (g_owner.pid == ::getpid()) g_owner.children[pid] = JobChild{slot.cgroup, slot.mark};
}

JobEntry job_enter(const JobSlot& slot, bool started_in_cgroup) {
  JobEntry e;
  const int self = static_cast<int>(::syscall(SYS_getpid));
  e.in_cgroup = started_in_cgroup;
  if (!e.in_cgroup && slot.cgroup_procs_fd >= 0) {
    char digits[16];
    const long n = format_decimal(digits, static_cast<unsigned>(self)) - digits;
    e.in_cgroup = ::write(slot.cgroup_procs_fd, digits, static_cast<size_t>(n)) == n;
  }
  if (slot.watchdog_fd >= 0) {
    ProcStat st;
    if (read_proc_stat(self, st)) e.registered = send_raw(slot.watchdog_fd, {1, self, st.start_time});
  }
  // Orphans of the tree come to us instead of init, so the tree stays one tree.
  if (!e.in_cgroup) (void)::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  return e;
}

std::error_code job_register(int pid) {
  int fd;
  {
    std::lock_guard lock(g_mu);
    fd = owner_locked().write_fd;
    if (fd < 0) return g_owner.start_error;
  }
  ProcStat st;
  if (!read_proc_stat(pid, st)) return std::make_error_code(std::errc::no_such_process);
  if (!send_raw(fd, {1, pid, st.start_time})) return {errno, std::system_category()};
  return {};
}

bool job_holds(int pid) {
  std::lock_guard lock(g_mu);
  return g_owner.pid == ::getpid() && g_owner.children.contains(pid);
}

std::string job_cgroup(int pid) {
  std::lock_guard lock(g_mu);
  if (g_owner.pid != ::getpid()) return {};
  auto it = g_owner.children.find(pid);
  return it == g_owner.children.end() ? std::string() : it->second.cgroup;
}

std::string job_mark(int pid) {
  std::lock_guard lock(g_mu);
  if (g_owner.pid != ::getpid()) return {};
  auto it = g_owner.children.find(pid);
  return it == g_owner.children.end() ? std::string() : it->second.mark;
}

void job_forget(int pid) {
  JobChild child;
  {
    std::lock_guard lock(g_mu);
    if (g_owner.pid != ::getpid()) return;
    auto it = g_owner.children.find(pid);
    if (it != g_owner.children.end()) {
      child = std::move(it->second);
      g_owner.children.erase(it);
    }
    if (g_owner.write_fd >= 0) (void)send_raw(g_owner.write_fd, {2, pid, 0});
  }
  // The root is gone: what it left behind ends with it.
  if (!child.cgroup.empty()) {
    if (cgroup_kill(child.cgroup)) wait_drained(child.cgroup.c_str(), kReapDrainMs);
    // Fails while processes of the tree remain; the watchdog removes it at the end.
    (void)::rmdir(child.cgroup.c_str());
  }
  if (!child.mark.empty()) {
    auto caught = std::make_unique<Caught>();
    sweep({.mark = child.mark.c_str(), .mark_len = child.mark.size(), .whole_mark = true, .skip = ::getpid()}, *caught);
  }
}

bool cgroup_kill(const std::string& folder) {
  const int fd = ::open((folder + "/cgroup.kill").c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, "1", 1) == 1;
  ::close(fd);
  return ok;
}

std::error_code job_start_error() {
  std::lock_guard lock(g_mu);
  return g_owner.pid == ::getpid() ? g_owner.start_error : std::error_code{};
}

JobMode job_mode() {
  std::lock_guard lock(g_mu);
  return owner_locked().mode;
}

void job_avoid_cgroups() { g_avoid_cgroups = true; }

}  // namespace brindlecrest::platform::posix
