/*
 * Compares the display text of platform errors with exact strings, so a change of wording, unit or
 * order shows up here. Most errors come from factory functions, while two are built from a kind
 * alone because their text needs no detail.
 */
#include "platform/platform_error.hpp"

#include <gtest/gtest.h>

namespace brindlecrest::platform {
namespace {

using namespace std::chrono_literals;

TEST(PlatformError, DisplayTexts) {
  // ENOENT is 2 on Linux, which is the number in the "(os error 2)" endings.
  const std::error_code enoent(ENOENT, std::system_category());
  // Timeouts pick their unit by size: 1500ms prints as 1.5s, while 300ms stays in milliseconds.
  // The bytes C2 B5 are the micro sign in UTF-8.
  const std::pair<PlatformError, const char*> cases[] = {
      {PlatformError::platform_dirs_unavailable(), "Failed to determine standard application directories for platform"},
      {PlatformError::create_directory("/x/y", enoent),
       "Failed to create directory /x/y: No such file or directory (os error 2)"},
      {PlatformError::io_error(enoent), "I/O error: No such file or directory (os error 2)"},
      {PlatformError::process_execution("boom"), "Process execution failed: boom"},
      {PlatformError::kill_timeout(1s), "Process kill timeout after 1s"},
      {PlatformError::kill_timeout(300ms), "Process kill timeout after 300ms"},
      {PlatformError::kill_timeout(1500ms), "Process kill timeout after 1.5s"},
      {PlatformError::kill_timeout(250us), "Process kill timeout after 250\xC2\xB5s"},
      {{.kind = PlatformErrorKind::SupervisorShutdownTimeout}, "Supervisor shutdown timeout"},
      {PlatformError::ui_automation("no display"), "UI Automation error: no display"},
      {PlatformError::secret_protection("CryptUnprotectData: bad"),
       "Secret protection failed: CryptUnprotectData: bad"},
      {{.kind = PlatformErrorKind::SecretProtectionUnavailable},
       "OS secret protection is not available on this platform"},
      {PlatformError::job_object("child process has already exited"),
       "Windows job object operation failed: child process has already exited"},
      {PlatformError::job_object(enoent),
       "Windows job object operation failed: No such file or directory (os error 2)"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.display(), text);
}

}  // namespace
}  // namespace brindlecrest::platform
