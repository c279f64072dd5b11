#pragma once

// Reading /proc/<pid>/stat with raw system calls and no allocation, so the job watchdog
// can use it after fork().
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>

namespace brindlecrest::platform::posix {

struct ProcStat {
  int pid = 0;
  int ppid = 0;
  int pgid = 0;
  uint64_t start_time = 0;  // clock ticks since boot: tells a recycled pid apart
};

inline bool parse_u64(const char*& p, const char* end, uint64_t& out) {
  while (p < end && *p == ' ') ++p;
  if (p >= end || *p < '0' || *p > '9') return false;
  out = 0;
  while (p < end && *p >= '0' && *p <= '9') out = out * 10 + static_cast<uint64_t>(*p++ - '0');
  return true;
}

inline bool skip_field(const char*& p, const char* end) {
  while (p < end && *p == ' ') ++p;
  if (p >= end) return false;
  while (p < end && *p != ' ') ++p;
  return true;
}

// Parses the text of a stat file. Fields after the command name, which may hold blanks and
// parentheses, start after the last ')'.
inline bool parse_proc_stat(const char* buf, long n, ProcStat& out) {
  const char* end = buf + n;
  const char* close = nullptr;
  for (const char* p = buf; p < end; ++p)
    if (*p == ')') close = p;
  if (close == nullptr) return false;
  uint64_t v = 0;
  const char* p = buf;
  if (!parse_u64(p, end, v)) return false;
  out.pid = static_cast<int>(v);
  p = close + 1;
  if (!skip_field(p, end)) return false;  // state
  if (!parse_u64(p, end, v)) return false;
  out.ppid = static_cast<int>(v);
  if (!parse_u64(p, end, v)) return false;
  out.pgid = static_cast<int>(v);
  for (int i = 0; i < 16; ++i)  // session .. itrealvalue
    if (!skip_field(p, end)) return false;
  return parse_u64(p, end, out.start_time);
}

// Writes the decimal digits of `value` at `w` and returns the end of them.
inline char* format_decimal(char* w, unsigned value) {
  char digits[16];
  int nd = 0;
  do {
    digits[nd++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (nd > 0) *w++ = digits[--nd];
  return w;
}

inline char* format_pid_path(char* buf, int pid, const char* suffix) {
  const char prefix[] = "/proc/";
  char* w = buf;
  for (const char* s = prefix; *s; ++s) *w++ = *s;
  w = format_decimal(w, static_cast<unsigned>(pid));
  for (const char* s = suffix; *s; ++s) *w++ = *s;
  *w = '\0';
  return buf;
}

inline bool read_proc_stat(int pid, ProcStat& out) {
  char path[64];
  format_pid_path(path, pid, "/stat");
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[1024];
  long total = 0;
  while (total < static_cast<long>(sizeof buf)) {
    const long r = ::read(fd, buf + total, sizeof buf - static_cast<size_t>(total));
    if (r <= 0) break;
    total += r;
  }
  ::close(fd);
  return total > 0 && parse_proc_stat(buf, total, out);
}

// Whether an entry of the process's environment begins with the `len` bytes of `mark` (with
// `whole`, is exactly them). False when the environment cannot be read (a process of another
// user, or one that made itself undumpable).
inline bool environ_has(int pid, const char* mark, unsigned long len, bool whole) {
  char path[64];
  format_pid_path(path, pid, "/environ");
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4096];
  unsigned long at = 0;  // bytes of the current entry read so far
  bool matching = true;  // the current entry agrees with the mark so far
  bool found = false;
  const auto ends_match = [&] { return matching && at >= len && (!whole || at == len); };
  for (long n; !found && (n = ::read(fd, buf, sizeof buf)) > 0;) {
    for (long i = 0; i < n && !found; ++i) {
      if (buf[i] == '\0') {
        found = ends_match();
        at = 0;
        matching = true;
        continue;
      }
      if (matching) {
        if (at < len) matching = buf[i] == mark[at];
        else if (whole) matching = false;
        else found = true;
      }
      ++at;
    }
  }
  ::close(fd);
  return found || (at > 0 && ends_match());
}

}  // namespace brindlecrest::platform::posix
