#pragma once

// Reading the link the portal sends the browser back with: brindlecrest://auth/callback and its
// query values.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace brindlecrest::desktop::auth {

// The query values sign-in looks at, decoded; a later occurrence of a key wins.
struct CallbackParams {
  std::optional<std::string> code;
  std::optional<std::string> state;
  std::optional<std::string> error;
  std::optional<std::string> error_description;
};

// Checks the scheme and the path and reads the query. Fails with the text the sign-in reports:
// "Invalid deep link URL: ...", "Invalid scheme: ..." or "Invalid deep link path: ...".
core::Result<CallbackParams, std::string> parse_callback_link(std::string_view link);

// application/x-www-form-urlencoded decoding of one name or value: "+" is a blank, "%XX" a byte,
// a "%" without two hexadecimal digits stays as it is; bytes that are not UTF-8 become U+FFFD.
std::string form_decode(std::string_view text);

}  // namespace brindlecrest::desktop::auth
