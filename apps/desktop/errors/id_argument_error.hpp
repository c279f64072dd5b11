#pragma once

#include <string>

#include "desktop/errors/texts.hpp"

namespace brindlecrest::desktop::errors {

// An identifier argument that is not one plain name, so cannot become a file or folder name;
// `text` is the name check's own message.
struct IdArgumentError {
  std::string text;
  std::string display() const { return std::string(kSandboxViolation) + text; }
};

}  // namespace brindlecrest::desktop::errors
