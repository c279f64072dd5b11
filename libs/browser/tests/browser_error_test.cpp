/*
 * Pins the exact wording that browser errors show to users and logs, and checks that an error
 * built from another error still hands back its source. Both tests build errors through the static
 * factories and compare whole strings, so a change of prefix or punctuation fails here.
 */
#include "browser/browser_error.hpp"

#include <gtest/gtest.h>

namespace brindlecrest::browser {
namespace {

// Each factory is paired with its full text. Most kinds put a fixed prefix before the detail, but
// a navigation error starts with the network reason and puts the address after it. The empty
// launch detail shows that the prefix keeps its trailing space.
TEST(BrowserError, DisplayTexts) {
  struct Case {
    BrowserError error;
    const char* text;
  } cases[] = {
      {BrowserError::io("disk full"), "I/O error: disk full"},
      {BrowserError::web_socket("could not resolve to any address"),
       "WebSocket error: could not resolve to any address"},
      {BrowserError::cdp(-32601, "'Foo.bar' wasn't found"), "CDP error (code -32601): 'Foo.bar' wasn't found"},
      {BrowserError::json("bad"), "JSON serialization/deserialization error: bad"},
      {BrowserError::connection("CDP WebSocket disconnected"),
       "Failed to connect to Chromium debug endpoint: CDP WebSocket disconnected"},
      {BrowserError::target_not_found("x"), "Browser target not found: x"},
      {BrowserError::timeout("CDP command 'A.b' timed out"), "Command timeout: CDP command 'A.b' timed out"},
      {BrowserError::navigation("http://nope.invalid/", "net::ERR_NAME_NOT_RESOLVED"),
       "net::ERR_NAME_NOT_RESOLVED: navigation to 'http://nope.invalid/' failed"},
      {BrowserError::chromium_not_found(), "Chromium executable not found"},
      {BrowserError::launch(""), "Browser launch or process error: "},
      {BrowserError::platform("Supervisor shutdown timeout"), "Platform error: Supervisor shutdown timeout"},
      {BrowserError::synchronizer("s"), "Synchronizer error: s"},
      {BrowserError::workflow_execution("w"), "Workflow execution failed: w"},
      {BrowserError::permission_denied("p"), "Permission denied: p"},
      {BrowserError::invalid_input("i"), "Invalid input: i"},
  };
  // The cases share one assertion, so the trace names the row that failed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.error.display(), c.text);
  }
  EXPECT_EQ(BrowserError::chromium_not_found().display().size(), 29u);
}

// The text comes from the wrapped error, while io_error() and platform_error() return the original
// value, so callers can branch on the code or kind without parsing text.
TEST(BrowserError, WrappedErrorsKeepTheirSource) {
  const std::error_code denied(EACCES, std::system_category());
  const auto io = BrowserError::io(denied);
  EXPECT_EQ(io.display(), "I/O error: " + platform::os_error_text(denied));
  EXPECT_EQ(io.io_error(), denied);
  const auto timeout = platform::PlatformError{.kind = platform::PlatformErrorKind::SupervisorShutdownTimeout};
  const auto wrapped = BrowserError::platform(timeout);
  EXPECT_EQ(wrapped.display(), "Platform error: Supervisor shutdown timeout");
  ASSERT_TRUE(wrapped.platform_error());
  EXPECT_EQ(wrapped.platform_error()->kind, platform::PlatformErrorKind::SupervisorShutdownTimeout);
}

}  // namespace
}  // namespace brindlecrest::browser
