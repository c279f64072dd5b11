#pragma once

// Reading the link the portal sends the browser back with: brindlecrest://auth/callback and its
// query values.

#include <cstdint>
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

// Why a link is not the sign-in's callback; `display()` is the text the sign-in reports.
struct CallbackLinkError {
  enum class Kind : std::uint8_t {
    NotUrl,     // "Invalid deep link URL: " and the URL reader's reason
    Scheme,     // "Invalid scheme: expected 'brindlecrest', got '<scheme>'"
    Path,       // "Invalid deep link path: expected auth/callback, got host=... path=..."
  };
  Kind kind = Kind::NotUrl;
  std::string reason;               // NotUrl
  std::string scheme;               // Scheme, lower case
  std::optional<std::string> host;  // Path
  std::string path;                 // Path, as parsed

  std::string display() const;
  friend bool operator==(const CallbackLinkError&, const CallbackLinkError&) = default;
};

// Checks the scheme and the path and reads the query.
core::Result<CallbackParams, CallbackLinkError> parse_callback_link(std::string_view link);

// application/x-www-form-urlencoded decoding of one name or value: "+" is a blank, "%XX" a byte,
// a "%" without two hexadecimal digits stays as it is; bytes that are not UTF-8 become U+FFFD.
std::string form_decode(std::string_view text);

}  // namespace brindlecrest::desktop::auth
