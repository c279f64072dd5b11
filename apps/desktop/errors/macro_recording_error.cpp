#include "desktop/errors/macro_recording_error.hpp"

#include <utility>

namespace brindlecrest::desktop::errors {

MacroRecordingError MacroRecordingError::of(browser::BrowserError e) {
  return MacroRecordingError{Kind::Browser, {}, std::move(e), std::nullopt};
}

MacroRecordingError MacroRecordingError::of(app::MacroLibraryError e, std::string context) {
  return MacroRecordingError{Kind::Library, std::move(context), std::nullopt, std::move(e)};
}

MacroRecordingError MacroRecordingError::of(const DriveMarkError& e) {
  return MacroRecordingError{e.kind == DriveMarkError::Kind::Busy ? Kind::Conflict : Kind::Internal, e.display(),
                             std::nullopt, std::nullopt};
}

std::string MacroRecordingError::display() const {
  if (!browser && !library) return text;
  const std::string cause = browser ? browser->display() : library->display();
  return text.empty() ? cause : text + ": " + cause;
}

}  // namespace brindlecrest::desktop::errors
