/*
 * Turns a browser error into one line of text by putting a fixed phrase for its kind around the
 * carried text.
 */
#include "browser/browser_error.hpp"

#include <fmt/format.h>

namespace brindlecrest::browser {

std::string BrowserError::display() const {
  switch (kind_) {
    case Kind::Io: return "I/O error: " + text_;
    case Kind::WebSocket: return "WebSocket error: " + text_;
    // Code -32000 with text "Not found" reads "CDP error (code -32000): Not found".
    case Kind::Cdp: return fmt::format("CDP error (code {}): {}", code_, text_);
    case Kind::Json: return "JSON serialization/deserialization error: " + text_;
    case Kind::Connection: return "Failed to connect to Chromium debug endpoint: " + text_;
    case Kind::TargetNotFound: return "Browser target not found: " + text_;
    case Kind::Timeout: return "Command timeout: " + text_;
    // The reason leads here and the URL follows.
    case Kind::Navigation: return text_ + ": navigation to '" + url_ + "' failed";
    // The carried text is left out, as the factory for this kind sets none.
    case Kind::ChromiumNotFound: return "Chromium executable not found";
    case Kind::Launch: return "Browser launch or process error: " + text_;
    case Kind::Platform: return "Platform error: " + text_;
    case Kind::Synchronizer: return "Synchronizer error: " + text_;
    case Kind::WorkflowExecution: return "Workflow execution failed: " + text_;
    case Kind::PermissionDenied: return "Permission denied: " + text_;
    case Kind::InvalidInput: return "Invalid input: " + text_;
  }
  // Reached only if the kind is outside the enumerators.
  return text_;
}

}  // namespace brindlecrest::browser
