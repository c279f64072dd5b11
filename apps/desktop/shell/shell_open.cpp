/*
 * Checks web addresses and hands them, or a folder, to xdg-open as a child process. open_url()
 * starts the opener only after check_open_url() accepts the address, while open_folder() skips
 * that check.
 */
#include "desktop/shell/shell_open.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <cstring>

extern char** environ;

namespace brindlecrest::desktop {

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
    if (url.size() > scheme.size() && std::equal(scheme.begin(), scheme.end(), url.begin(), [](char a, char b) {
          return a == std::tolower(static_cast<unsigned char>(b));
        }))
      rest = url.substr(scheme.size());
  }
  if (rest.empty()) return core::Err(OpenUrlError{OpenUrlError::Kind::NotWeb});
  if (rest.front() == '/' || rest.front() == '?' || rest.front() == '#')
    return core::Err(OpenUrlError{OpenUrlError::Kind::NoHost});
  // Read as unsigned, since a signed char would make UTF-8 bytes negative and refuse them as
  // control characters.
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return core::Err(OpenUrlError{OpenUrlError::Kind::BadCharacter});
  return core::Ok;
}

namespace {

// The opener with one argument, no shell; it hands over to the desktop and ends quickly, and is
// reaped so that no zombie stays.
core::Result<void, OpenUrlError> run_opener(std::string arg) {
  char opener[] = "xdg-open";
  char* argv[] = {opener, arg.data(), nullptr};
  pid_t pid = 0;
  // posix_spawnp returns the error number itself, so rc is kept for the message rather than errno.
  const int rc = posix_spawnp(&pid, opener, nullptr, nullptr, argv, environ);
  if (rc != 0) return core::Err(OpenUrlError{OpenUrlError::Kind::OpenerMissing, rc});
  int status = 0;
  // Blocks the caller until the opener ends.
  waitpid(pid, &status, 0);
  // An opener killed by a signal counts as failed, like one with a nonzero exit status.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return core::Err(OpenUrlError{OpenUrlError::Kind::OpenerFailed});
  return core::Ok;
}

}  // namespace

core::Result<void, OpenUrlError> open_url(std::string_view url) {
  if (auto checked = check_open_url(url); !checked) return checked;
  return run_opener(std::string(url));
}

core::Result<void, OpenUrlError> open_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  // An absolute path starts with a slash, so the opener cannot take a folder name such as "-x" for
  // an option.
  const auto absolute = std::filesystem::absolute(folder, ec);
  return run_opener((ec ? folder : absolute).string());
}

}  // namespace brindlecrest::desktop
