/*
 * Checks a web address and hands it to the desktop's xdg-open. open_url runs check_open_url first,
 * so a refused address starts no process; it then waits for the opener and turns a failed start or
 * a non-zero exit into an error whose display() gives the text.
 */
#include "desktop/window/shell_open.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <cstring>

extern char** environ;

namespace brindlecrest::desktop::window {

std::string OpenUrlError::display() const {
  switch (kind) {
    case Kind::NotWeb:
      return "only http and https addresses can be opened";
    case Kind::NoHost:
      return "the address names no host";
    case Kind::BadCharacter:
      return "the address holds a space or a control character";
    case Kind::OpenerMissing:
      return "cannot start xdg-open: " + std::string(std::strerror(code));
    case Kind::OpenerFailed:
      return "the desktop could not open the address";
  }
  return "the address was not opened";
}

core::Result<void, OpenUrlError> check_open_url(std::string_view url) {
  std::string_view rest;
  for (std::string_view scheme : {"http://", "https://"}) {
    // Letters of the address are lowered for the comparison, so HTTPS in capitals matches too. The
    // size test makes a bare scheme with nothing after it end as NotWeb.
    if (url.size() > scheme.size() && std::equal(scheme.begin(), scheme.end(), url.begin(), [](char a, char b) {
          return a == std::tolower(static_cast<unsigned char>(b));
        }))
      rest = url.substr(scheme.size());
  }
  if (rest.empty()) return core::Err(OpenUrlError{OpenUrlError::Kind::NotWeb});
  if (rest.front() == '/' || rest.front() == '?' || rest.front() == '#')
    return core::Err(OpenUrlError{OpenUrlError::Kind::NoHost});
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return core::Err(OpenUrlError{OpenUrlError::Kind::BadCharacter});
  return core::Ok;
}

core::Result<void, OpenUrlError> open_url(std::string_view url) {
  if (auto checked = check_open_url(url); !checked) return checked;
  std::string arg(url);
  char opener[] = "xdg-open";
  char* argv[] = {opener, arg.data(), nullptr};
  pid_t pid = 0;
  // The address is one argv entry with no shell in between, so & or quotes in it stay plain text.
  // The return value is itself the error number; errno isn't used.
  const int rc = posix_spawnp(&pid, opener, nullptr, nullptr, argv, environ);
  if (rc != 0) return core::Err(OpenUrlError{OpenUrlError::Kind::OpenerMissing, rc});
  // xdg-open hands over to the desktop and ends quickly; reap it so no zombie stays.
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return core::Err(OpenUrlError{OpenUrlError::Kind::OpenerFailed});
  return core::Ok;
}

}  // namespace brindlecrest::desktop::window
