/*
 * Builds the platform layer's error values and turns them into display text. The factories set the
 * kind and the fields that belong to it and leave the others at their defaults; display() then
 * switches on the kind and reads those same fields. System errors stay stored as std::error_code,
 * so their code can still be compared, and the message is put together when display() is called.
 */
#include "platform/platform_error.hpp"

#include <fmt/format.h>

#include "core/time.hpp"

namespace brindlecrest::platform {

PlatformError PlatformError::platform_dirs_unavailable() {
  return {.kind = PlatformErrorKind::PlatformDirsUnavailable};
}
PlatformError PlatformError::create_directory(std::filesystem::path path, std::error_code source) {
  return {.kind = PlatformErrorKind::CreateDirectory, .path = std::move(path), .io = source};
}
PlatformError PlatformError::io_error(std::error_code error) { return {.kind = PlatformErrorKind::Io, .io = error}; }
// Uses the same kind as io_error(); step and path tell the two apart. display() prints neither of
// them, so a caller that wants to name the file has to read path itself.
PlatformError PlatformError::file_write(FileWriteStep step, std::filesystem::path path, std::error_code error) {
  return {.kind = PlatformErrorKind::Io, .path = std::move(path), .io = error, .step = step};
}
PlatformError PlatformError::process_execution(std::string text) {
  return {.kind = PlatformErrorKind::ProcessExecution, .text = std::move(text)};
}
PlatformError PlatformError::kill_timeout(std::chrono::nanoseconds limit) {
  return {.kind = PlatformErrorKind::KillTimeout, .duration = limit};
}
PlatformError PlatformError::ui_automation(std::string text) {
  return {.kind = PlatformErrorKind::UiAutomation, .text = std::move(text)};
}
PlatformError PlatformError::secret_protection(std::string text) {
  return {.kind = PlatformErrorKind::SecretProtection, .text = std::move(text)};
}
// Leaves text empty, which is how display() knows to print the error code.
PlatformError PlatformError::job_object(std::error_code error) {
  return {.kind = PlatformErrorKind::JobObject, .io = error};
}
PlatformError PlatformError::job_object(std::string text) {
  return {.kind = PlatformErrorKind::JobObject, .text = std::move(text)};
}

std::string os_error_text(const std::error_code& error) {
  // Both categories carry errno values here: ENOENT gives "No such file or directory (os error
  // 2)". Numbers of other categories are not system codes, so those show the message alone.
  if (error.category() == std::system_category() || error.category() == std::generic_category())
    return fmt::format("{} (os error {})", error.message(), error.value());
  return error.message();
}

std::string PlatformError::display() const {
  const PlatformError& e = *this;
  switch (e.kind) {
    case PlatformErrorKind::PlatformDirsUnavailable:
      return "Failed to determine standard application directories for platform";
    case PlatformErrorKind::CreateDirectory:
      return fmt::format("Failed to create directory {}: {}", e.path.string(), os_error_text(e.io));
    case PlatformErrorKind::Io: return "I/O error: " + os_error_text(e.io);
    case PlatformErrorKind::ProcessExecution: return "Process execution failed: " + e.text;
    case PlatformErrorKind::KillTimeout: return "Process kill timeout after " + core::short_duration(e.duration);
    case PlatformErrorKind::SupervisorShutdownTimeout: return "Supervisor shutdown timeout";
    case PlatformErrorKind::UiAutomation: return "UI Automation error: " + e.text;
    case PlatformErrorKind::SecretProtection: return "Secret protection failed: " + e.text;
    case PlatformErrorKind::SecretProtectionUnavailable:
      return "OS secret protection is not available on this platform";
    case PlatformErrorKind::JobObject:
      return "Windows job object operation failed: " + (e.text.empty() ? os_error_text(e.io) : e.text);
  }
  // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
  // about a new kind without a text.
  return "unknown platform error";
}

}  // namespace brindlecrest::platform
