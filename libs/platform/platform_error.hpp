#pragma once

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

namespace brindlecrest::platform {

// The error of the whole platform layer. Kinds keep their declaration order.
enum class PlatformErrorKind {
  PlatformDirsUnavailable,
  CreateDirectory,
  Io,
  ProcessExecution,
  KillTimeout,
  SupervisorShutdownTimeout,
  UiAutomation,
  SecretProtection,
  SecretProtectionUnavailable,
  JobObject,
};

// The step of an atomic file write that failed (an Io error carries it).
enum class FileWriteStep { NotAFileWrite, CreateTemp, Write, Flush, Rename, SyncFolder };

struct PlatformError {
  PlatformErrorKind kind;
  std::filesystem::path path;                         // CreateDirectory; Io from a file write: the file it concerns
  std::error_code io;                                 // CreateDirectory, Io, JobObject (when from the system)
  std::string text;                                   // ProcessExecution, UiAutomation, SecretProtection, JobObject
  std::chrono::nanoseconds duration{};                // KillTimeout
  FileWriteStep step = FileWriteStep::NotAFileWrite;  // Io from a file write

  static PlatformError platform_dirs_unavailable();
  static PlatformError create_directory(std::filesystem::path path, std::error_code source);
  static PlatformError io_error(std::error_code error);
  static PlatformError file_write(FileWriteStep step, std::filesystem::path path, std::error_code error);
  static PlatformError process_execution(std::string text);
  static PlatformError kill_timeout(std::chrono::nanoseconds limit);
  static PlatformError ui_automation(std::string text);
  static PlatformError secret_protection(std::string text);
  static PlatformError job_object(std::error_code error);
  static PlatformError job_object(std::string text);

  // The display text shown to people and wrapped by higher layers.
  std::string display() const;
  friend bool operator==(const PlatformError&, const PlatformError&) = default;
};

// An operating-system error in display form: the system's message and its code.
std::string os_error_text(const std::error_code& error);

// The error the last failed system call left in errno.
inline std::error_code last_os_error() { return {errno, std::system_category()}; }

}  // namespace brindlecrest::platform
