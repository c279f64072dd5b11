/*
 * Words the two ways a workbook is refused; the size bound shows in whole megabytes, so 10485760
 * bytes read as 10 MB.
 */
#include "desktop/errors/xlsx_error.hpp"

#include <fmt/format.h>

namespace brindlecrest::desktop::errors {

std::string XlsxError::display() const {
  switch (kind) {
    case Kind::TooLarge: return fmt::format("The .xlsx file is larger than {} MB", max_bytes / (1024 * 1024));
    case Kind::Unreadable: break;
  }
  return "not a readable .xlsx file: " + cause;
}

}  // namespace brindlecrest::desktop::errors
