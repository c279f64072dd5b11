#pragma once

#include <cstdint>
#include <string>

namespace brindlecrest::desktop::errors {

// Why the desktop's own automation could not mark a profile as driven: an assistant's call
// through a tool server acts on its page (Busy), or the mark could not be written (Internal).
struct DriveMarkError {
  enum class Kind : std::uint8_t { Busy, Internal };
  Kind kind = Kind::Internal;
  std::string text;
  std::string display() const { return text; }
};

}  // namespace brindlecrest::desktop::errors
