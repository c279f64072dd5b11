#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/macro_library.hpp"
#include "browser/browser_error.hpp"
#include "desktop/errors/drive_mark_error.hpp"

namespace brindlecrest::desktop::errors {

// A refusal of the macro services: their own kinds with the message, or the browser's or the
// macro library's error kept whole.
struct MacroRecordingError {
  enum class Kind : std::uint8_t { InvalidInput, NotFound, Conflict, Internal, Browser, Library };
  Kind kind = Kind::Internal;
  std::string text;  // the message; for a carried error, the operation named before its cause
  std::optional<browser::BrowserError> browser;
  std::optional<app::MacroLibraryError> library;

  static MacroRecordingError of(browser::BrowserError e);
  static MacroRecordingError of(app::MacroLibraryError e, std::string context);
  // A profile that could not be marked as driven: Conflict while an assistant acts on it.
  static MacroRecordingError of(const DriveMarkError& e);
  // The context, ": " and the carried error's text; the message for the own kinds.
  std::string display() const;
};

}  // namespace brindlecrest::desktop::errors
