#pragma once

#include <cstddef>
#include <string>

namespace brindlecrest::core {

// A refused text: malformed UTF-8, hexadecimal or Base64.
struct TextError {
  enum class Kind {
    InvalidUtf8,     // position, length
    IncompleteUtf8,  // position
    OddHexLength,
    InvalidHexCharacter,  // position, character
    InvalidBase64,        // position, character
    Base64Length,         // a length no Base64 text has
  };

  Kind kind = Kind::InvalidUtf8;
  std::size_t position = 0;  // byte index of the fault
  std::size_t length = 0;    // bytes of the bad sequence
  char character = 0;        // the byte that is not a digit of the encoding

  std::string display() const;
  friend bool operator==(const TextError&, const TextError&) = default;
};

}  // namespace brindlecrest::core
