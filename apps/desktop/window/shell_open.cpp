#include "desktop/window/shell_open.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <cstring>

extern char** environ;

namespace brindlecrest::desktop::window {

core::Result<void, std::string> check_open_url(std::string_view url) {
  std::string_view rest;
  for (std::string_view scheme : {"http://", "https://"}) {
    if (url.size() > scheme.size() && std::equal(scheme.begin(), scheme.end(), url.begin(), [](char a, char b) {
          return a == std::tolower(static_cast<unsigned char>(b));
        }))
      rest = url.substr(scheme.size());
  }
  if (rest.empty()) return core::Err(std::string("only http and https addresses can be opened"));
  if (rest.front() == '/' || rest.front() == '?' || rest.front() == '#')
    return core::Err(std::string("the address names no host"));
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return core::Err(std::string("the address holds a space or a control character"));
  return core::Ok;
}

core::Result<void, std::string> open_url(std::string_view url) {
  if (auto checked = check_open_url(url); !checked) return checked;
  std::string arg(url);
  char opener[] = "xdg-open";
  char* argv[] = {opener, arg.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, opener, nullptr, nullptr, argv, environ);
  if (rc != 0) return core::Err("cannot start xdg-open: " + std::string(std::strerror(rc)));
  // xdg-open hands over to the desktop and ends quickly; reap it so no zombie stays.
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return core::Err(std::string("the desktop could not open the address"));
  return core::Ok;
}

}  // namespace brindlecrest::desktop::window
