#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/log/console.hpp"
#include "core/log/filter.hpp"
#include "core/log/log.hpp"
#include "core/log/writer.hpp"

namespace brindlecrest::core::log {

inline constexpr std::size_t kWriterQueueLines = 128000;

// The writer guards of logging start-up, app.log first. Keep them until the process ends:
// dropping them writes out what is queued.
struct LogGuards {
  WriterGuard app;
  WriterGuard errors;
  WriterGuard console;
};

// What each file may hold before it is moved aside (see CappedFile).
struct LogFileLimits {
  std::uint64_t app = kDefaultMaxFileBytes;
  std::uint64_t errors = std::uint64_t{16} << 20;
  std::uint64_t console = std::uint64_t{16} << 20;
};

struct LoggerOptions {
  std::filesystem::path logs_dir;
  std::optional<std::string> filter_directives;  // the filter variable's value, when set
  std::optional<std::string> no_color;           // NO_COLOR's value, when set
  std::FILE* console = stdout;                   // null: no console output
  std::size_t queue_lines = kWriterQueueLines;
  LogFileLimits limits;
  // Event time; tests pass a fake clock to cross UTC midnight.
  std::function<std::chrono::system_clock::time_point()> clock;
};

// The pipeline: one filter in front of the console, app.log (every event) and errors.jsonl
// (warnings and errors as JSON lines), each file behind its own writer thread; console.log
// takes only the lines handed to append_line. Every file is capped (LogFileLimits). The console
// never waits for its reader (ConsoleOutput); the files note when it stops and starts reading.
class Logger final : public Sink {
 public:
  static std::pair<std::unique_ptr<Logger>, LogGuards> create(LoggerOptions options);

  bool enabled(Level level, std::string_view target) const override;
  void write(const Event& e) override;
  bool append_line(LineFile file, std::string_view line) override;

  bool console_color() const { return console_ ? console_->color() : false; }

 private:
  Logger() = default;
  void to_files(const Event& e);
  Filter filter_ = Filter::from_env_value(std::nullopt);
  std::unique_ptr<ConsoleOutput> console_;
  std::shared_ptr<NonBlockingWriter> app_;
  std::shared_ptr<NonBlockingWriter> errors_;
  std::shared_ptr<NonBlockingWriter> console_file_;
  std::function<std::chrono::system_clock::time_point()> clock_;
};

// Starts logging under `<data_root>/logs` (created when missing; a failure there is ignored)
// with the filter variable, NO_COLOR and standard output. When a process-wide sink exists
// already it is kept and the new pipeline stays unused.
LogGuards init(const std::filesystem::path& data_root);

}  // namespace brindlecrest::core::log
