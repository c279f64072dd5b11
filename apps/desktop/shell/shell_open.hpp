#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace brindlecrest::desktop {

// Why an address was not opened; `display()` is the reason for people.
struct OpenUrlError {
  enum class Kind : std::uint8_t {
    NotWeb,         // neither http nor https
    NoHost,         // nothing between the scheme and the path
    BadCharacter,   // a space or a control character
    OpenerMissing,  // code: the opener could not be started
    OpenerFailed,   // the opener ran and gave up
  };
  Kind kind = Kind::NotWeb;
  int code = 0;  // OpenerMissing: the spawn's error number

  std::string display() const;
  friend bool operator==(const OpenUrlError&, const OpenUrlError&) = default;
};

// Only web addresses leave the application: http and https, an authority, no control
// characters or spaces.
core::Result<void, OpenUrlError> check_open_url(std::string_view url);

// Hands a checked address to the desktop's opener as one argument (no shell). Fails when the
// address is refused or the opener cannot be started.
core::Result<void, OpenUrlError> open_url(std::string_view url);

// Hands one of the application's own folders (never a path from the page) to the desktop's
// opener, which shows it in the file manager.
core::Result<void, OpenUrlError> open_folder(const std::filesystem::path& folder);

}  // namespace brindlecrest::desktop
