#include "platform/posix/job_registry.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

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

struct Entry {
  int pid;
  uint64_t start_time;
};

// Static storage: the watchdog runs after fork() and must not allocate.
Entry g_entries[kMaxEntries];
int g_entry_count = 0;
int g_caught[kMaxCaught];
int g_caught_count = 0;

bool caught(int pid) {
  for (int i = 0; i < g_caught_count; ++i)
    if (g_caught[i] == pid) return true;
  return false;
}

// One pass over /proc: stops members of registered groups and children of stopped processes,
// only when they started no earlier than the group's leader. Stopping first keeps every child
// attached to its parent until the whole tree is known; a killed parent would hand its
// children to init.
bool stop_pass() {
  bool any = false;
  const int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  alignas(8) char buf[8192];
  for (;;) {
    const long n = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
    if (n <= 0) break;
    for (long off = 0; off < n;) {
      struct Dirent64 {
        uint64_t ino;
        int64_t off;
        unsigned short reclen;
        unsigned char type;
        char name[1];
      };
      auto* d = reinterpret_cast<Dirent64*>(buf + off);
      off += d->reclen;
      int pid = 0;
      bool digits = d->name[0] != '\0';
      for (const char* c = d->name; *c; ++c) {
        if (*c < '0' || *c > '9') { digits = false; break; }
        pid = pid * 10 + (*c - '0');
      }
      if (!digits || pid <= 1 || caught(pid)) continue;
      ProcStat st;
      if (!read_proc_stat(pid, st)) continue;
      bool target = false;
      for (int i = 0; i < g_entry_count && !target; ++i)
        target = st.pgid == g_entries[i].pid && st.start_time >= g_entries[i].start_time;
      if (!target && caught(st.ppid)) target = true;
      if (!target) continue;
      ::kill(pid, SIGSTOP);
      if (g_caught_count < kMaxCaught) g_caught[g_caught_count++] = pid;
      any = true;
    }
  }
  ::close(dir);
  return any;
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
          if (g_entries[i].pid == m.pid) { g_entries[i] = g_entries[--g_entry_count]; break; }
      }
    }
    __builtin_memmove(buf, buf + used, have - used);
    have -= used;
  }
  // The owner is gone. Passes repeat until no new process turns up, then all are killed.
  for (int pass = 0; pass < 16 && g_entry_count > 0; ++pass)
    if (!stop_pass()) break;
  for (int i = 0; i < g_caught_count; ++i) ::kill(g_caught[i], SIGKILL);
  ::_exit(0);
}

std::mutex g_mu;
std::atomic<pid_t> g_owner{0};
std::atomic<int> g_write_fd{-1};
std::error_code g_start_error;

void start_watchdog() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    g_start_error = {errno, std::system_category()};
    return;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    g_start_error = {errno, std::system_category()};
    ::close(fds[0]);
    ::close(fds[1]);
    return;
  }
  if (pid == 0) {
    ::close(fds[1]);
    watchdog_main(fds[0]);
  }
  ::close(fds[0]);
  g_write_fd = fds[1];
  // The watchdog is not our concern to reap; it only exits after we are gone.
}

bool send(const Message& m) {
  for (;;) {
    const long w = ::write(g_write_fd.load(), &m, sizeof m);
    if (w == static_cast<long>(sizeof m)) return true;
    if (w < 0 && errno == EINTR) continue;
    return false;
  }
}

}  // namespace

std::error_code job_register(int pid) {
  {
    // Started once per process; a forked copy of this process gets a watchdog of its own
    // rather than sharing its parent's.
    std::lock_guard lock(g_mu);
    if (g_owner != ::getpid()) {
      if (const int old = g_write_fd.exchange(-1); old >= 0 && g_owner != 0) ::close(old);
      g_start_error.clear();
      start_watchdog();
      g_owner = ::getpid();
    }
  }
  if (g_write_fd.load() < 0) return g_start_error;
  ProcStat st;
  if (!read_proc_stat(pid, st)) return std::make_error_code(std::errc::no_such_process);
  if (!send({1, pid, st.start_time})) return {errno, std::system_category()};
  return {};
}

void job_forget(int pid) {
  if (g_write_fd.load() < 0 || g_owner != ::getpid()) return;
  (void)send({2, pid, 0});
}

}  // namespace brindlecrest::platform::posix
