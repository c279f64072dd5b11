#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace brindlecrest::desktop::window {

// Only web addresses leave the application: http and https, an authority, no control
// characters or spaces. Fails with the reason.
core::Result<void, std::string> check_open_url(std::string_view url);

// Hands a checked address to the desktop's opener as one argument (no shell). Fails with the
// reason when the address is refused or the opener cannot be started.
core::Result<void, std::string> open_url(std::string_view url);

}  // namespace brindlecrest::desktop::window
