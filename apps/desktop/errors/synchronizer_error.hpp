#pragma once

#include <cstdint>
#include <string>

namespace brindlecrest::desktop::errors {

// A refusal of the input synchronizer: a master named among its slaves, a profile not running,
// a session already active or not active, the gate's refusal, or a capture that did not start.
struct SynchronizerError {
  enum class Kind : std::uint8_t { InvalidInput, Conflict, Internal };
  Kind kind = Kind::Internal;
  std::string text;
  std::string display() const { return text; }
};

}  // namespace brindlecrest::desktop::errors
