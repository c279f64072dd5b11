#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

#include "platform/platform_error.hpp"

namespace brindlecrest::browser {

// The one error type of the browser library. Each kind has a fixed display text; wrapped
// errors (Io, WebSocket, Json, Platform) keep their own text in `text`.
class BrowserError {
 public:
  enum class Kind : std::uint8_t {
    Io,
    WebSocket,
    Cdp,
    Json,
    Connection,
    TargetNotFound,
    Timeout,
    Navigation,
    ChromiumNotFound,
    Launch,
    Platform,
    Synchronizer,
    WorkflowExecution,
    PermissionDenied,
    InvalidInput,
  };

  static BrowserError io(std::string text) { return {Kind::Io, std::move(text)}; }
  // An operating-system error, kept with its code.
  static BrowserError io(std::error_code error) {
    BrowserError e{Kind::Io, platform::os_error_text(error)};
    e.io_error_ = error;
    return e;
  }
  static BrowserError web_socket(std::string text) { return {Kind::WebSocket, std::move(text)}; }
  static BrowserError cdp(std::int64_t code, std::string message) {
    BrowserError e{Kind::Cdp, std::move(message)};
    e.code_ = code;
    return e;
  }
  static BrowserError json(std::string text) { return {Kind::Json, std::move(text)}; }
  static BrowserError connection(std::string text) { return {Kind::Connection, std::move(text)}; }
  static BrowserError target_not_found(std::string text) { return {Kind::TargetNotFound, std::move(text)}; }
  static BrowserError timeout(std::string text) { return {Kind::Timeout, std::move(text)}; }
  static BrowserError navigation(std::string url, std::string reason) {
    BrowserError e{Kind::Navigation, std::move(reason)};
    e.url_ = std::move(url);
    return e;
  }
  static BrowserError chromium_not_found() { return {Kind::ChromiumNotFound, {}}; }
  static BrowserError launch(std::string text) { return {Kind::Launch, std::move(text)}; }
  static BrowserError platform(std::string text) { return {Kind::Platform, std::move(text)}; }
  // An error of the platform layer, kept whole.
  static BrowserError platform(platform::PlatformError error) {
    BrowserError e{Kind::Platform, error.display()};
    e.platform_error_ = std::move(error);
    return e;
  }
  static BrowserError synchronizer(std::string text) { return {Kind::Synchronizer, std::move(text)}; }
  static BrowserError workflow_execution(std::string text) { return {Kind::WorkflowExecution, std::move(text)}; }
  static BrowserError permission_denied(std::string text) { return {Kind::PermissionDenied, std::move(text)}; }
  // A value handed to an operation that it refuses before touching the page.
  static BrowserError invalid_input(std::string text) { return {Kind::InvalidInput, std::move(text)}; }

  Kind kind() const { return kind_; }
  // The carried text: the message of a Cdp error, the reason of a Navigation error,
  // the wrapped error's own text, or the plain text of the other kinds.
  const std::string& text() const { return text_; }
  std::int64_t code() const { return code_; }
  const std::string& url() const { return url_; }
  // The wrapped system or platform error, when the error was built from one.
  const std::error_code& io_error() const { return io_error_; }
  const std::optional<platform::PlatformError>& platform_error() const { return platform_error_; }

  std::string display() const;

  friend bool operator==(const BrowserError&, const BrowserError&) = default;

 private:
  BrowserError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
  std::int64_t code_ = 0;
  std::string url_;
  std::error_code io_error_;
  std::optional<platform::PlatformError> platform_error_;
};

}  // namespace brindlecrest::browser
