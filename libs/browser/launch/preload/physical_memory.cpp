// Loaded into the browser and every process it starts (LD_PRELOAD), this makes the machine's
// memory read as the identity's: the browser then computes its memory hints on every request,
// navigator.deviceMemory and its heap limits from that value itself, in its own header order,
// so no request has to be rewritten for it. Plain C interfaces only: the library must not pull
// a C++ runtime into the browser.

#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

using Sysconf = long (*)(int);

// Read once while the library loads, before the process may change its environment.
long g_memory_mb = 0;

// Accepts only plain decimal megabytes in a sane range; anything else leaves the machine's.
long parse_megabytes(const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  long value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return 0;
    value = value * 10 + (*p - '0');
    if (value > (1L << 24)) return 0;  // 16 TiB
  }
  return value;
}

__attribute__((constructor)) void read_wanted_memory() {
  g_memory_mb = parse_megabytes(getenv("BRINDLECREST_MEMORY_MB"));
}

Sysconf real_sysconf() {
  static Sysconf real = nullptr;
  Sysconf f = __atomic_load_n(&real, __ATOMIC_ACQUIRE);
  if (f == nullptr) {
    f = reinterpret_cast<Sysconf>(dlsym(RTLD_NEXT, "sysconf"));
    __atomic_store_n(&real, f, __ATOMIC_RELEASE);
  }
  return f;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) long sysconf(int name) {
  const Sysconf real = real_sysconf();
  if (real == nullptr) {
    errno = EINVAL;
    return -1;
  }
  if (name == _SC_PHYS_PAGES && g_memory_mb > 0) {
    const long page = real(_SC_PAGESIZE);
    if (page > 0) return g_memory_mb * (1024L * 1024L / page);
  }
  return real(name);
}
