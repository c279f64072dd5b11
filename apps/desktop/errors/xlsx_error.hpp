#pragma once

#include <cstdint>
#include <string>

namespace brindlecrest::desktop::errors {

// Why a workbook does not read, a bound passed among the causes; or a file over the size bound.
struct XlsxError {
  enum class Kind : std::uint8_t { Unreadable, TooLarge };
  Kind kind = Kind::Unreadable;
  std::string cause;            // Unreadable
  std::uint64_t max_bytes = 0;  // TooLarge

  std::string display() const;
};

}  // namespace brindlecrest::desktop::errors
