#pragma once

#include <cstdint>
#include <string>

namespace brindlecrest::desktop::errors {

// Why a running profile's page could not be reached.
struct ProfilePageError {
  enum class Kind : std::uint8_t { Conflict, NotFound, Internal };
  Kind kind = Kind::Internal;
  std::string text;
  std::string display() const { return text; }
};

}  // namespace brindlecrest::desktop::errors
