// Loaded into the browser and every process it starts (LD_PRELOAD), this makes the machine's
// memory and processor count read as the identity's: the browser then computes its memory hints
// on every request, navigator.deviceMemory, navigator.hardwareConcurrency (in pages and workers)
// and its heap limits from those values itself, in its own header order, so no request has to be
// rewritten and no getter wrapped for them. Plain C interfaces only: the library must not pull a
// C++ runtime into the browser.

#include <dlfcn.h>
#include <errno.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

using Sysconf = long (*)(int);
using GetAffinity = int (*)(pid_t, size_t, cpu_set_t*);

// Read once while the library loads, before the process may change its environment.
long g_memory_mb = 0;
long g_processors = 0;

// Accepts only plain decimal numbers in 1..`limit`; anything else leaves the machine's value.
long parse_count(const char* text, long limit) {
  if (text == nullptr || *text == '\0') return 0;
  long value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return 0;
    value = value * 10 + (*p - '0');
    if (value > limit) return 0;
  }
  return value;
}

__attribute__((constructor)) void read_wanted_machine() {
  g_memory_mb = parse_count(getenv("BRINDLECREST_MEMORY_MB"), 1L << 24);  // 16 TiB
  g_processors = parse_count(getenv("BRINDLECREST_PROCESSORS"), 1024);
}

template <class F>
F next_symbol(F* cache, const char* name) {
  F f = __atomic_load_n(cache, __ATOMIC_ACQUIRE);
  if (f == nullptr) {
    f = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
    __atomic_store_n(cache, f, __ATOMIC_RELEASE);
  }
  return f;
}

Sysconf g_sysconf = nullptr;
GetAffinity g_getaffinity = nullptr;

}  // namespace

extern "C" __attribute__((visibility("default"))) long sysconf(int name) {
  const Sysconf real = next_symbol(&g_sysconf, "sysconf");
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

// The browser counts its processors in the affinity mask (sized by the configured count), not by
// sysconf. The mask shown keeps the real processors first and fills the lowest free places after
// them; the kernel ignores places with no processor should anything set a mask from it.
extern "C" __attribute__((visibility("default"))) int sched_getaffinity(pid_t pid, size_t size, cpu_set_t* set) {
  const GetAffinity real = next_symbol(&g_getaffinity, "sched_getaffinity");
  if (real == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  const int r = real(pid, size, set);
  if (r != 0 || g_processors <= 0 || set == nullptr) return r;
  const size_t places = size * 8;
  long kept = 0;
  for (size_t cpu = 0; cpu < places; ++cpu) {
    if (!CPU_ISSET_S(cpu, size, set)) continue;
    if (kept < g_processors) ++kept;
    else CPU_CLR_S(cpu, size, set);
  }
  for (size_t cpu = 0; cpu < places && kept < g_processors; ++cpu) {
    if (CPU_ISSET_S(cpu, size, set)) continue;
    CPU_SET_S(cpu, size, set);
    ++kept;
  }
  return r;
}
