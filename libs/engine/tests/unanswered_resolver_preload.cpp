// Preloaded into the TLS process by a test: the system resolver, except that one name is never
// answered in any time a request would wait, as behind a name server that has gone silent.

#include <dlfcn.h>
#include <netdb.h>
#include <unistd.h>

#include <cstring>

extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** res) {
  using Real = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "getaddrinfo"));
  if (node != nullptr && std::strcmp(node, "unanswered.invalid") == 0) ::sleep(120);
  return real(node, service, hints, res);
}
