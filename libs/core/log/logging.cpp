/*
 * Builds the logging pipeline and carries each event through it. `create` wires the filter, the
 * optional console and three queued file writers, and returns the logger with guards that share
 * those writers. `write` stamps the event, sends it to the console and then through `to_files`,
 * which formats the line and queues it; `append_line` queues a finished line directly. `init`
 * prepares the folder and options, then offers the logger as the process-wide sink. The filter
 * acts only in `enabled`, so a caller must ask it before calling `write`.
 */
#include "core/log/logging.hpp"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "core/log/format.hpp"

namespace brindlecrest::core::log {
namespace {

constexpr std::string_view kLogTarget = "brindlecrest::core::log";

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// The result points into `s` and must not outlive it; `create` passes members of `options`, which
// last through the call.
std::optional<std::string_view> view(const std::optional<std::string>& s) {
  return s ? std::optional<std::string_view>(*s) : std::nullopt;
}

}  // namespace

std::pair<std::unique_ptr<Logger>, LogGuards> Logger::create(LoggerOptions options) {
  // The constructor is private, so `std::make_unique` could not call it.
  std::unique_ptr<Logger> logger(new Logger());
  logger->filter_ = Filter::from_env_value(view(options.filter_directives));
  if (options.console) {
    logger->console_ = std::make_unique<ConsoleOutput>(options.console, color_from_no_color(view(options.no_color)));
  }
  const auto& limits = options.limits;
  logger->app_ = std::make_shared<NonBlockingWriter>(
      std::make_unique<DailyFile>(options.logs_dir, "app.log", limits.app), options.queue_lines, "bc-log-app");
  logger->errors_ =
      std::make_shared<NonBlockingWriter>(std::make_unique<DailyFile>(options.logs_dir, "errors.jsonl", limits.errors),
                                          options.queue_lines, "bc-log-errors");
  logger->console_file_ = std::make_shared<NonBlockingWriter>(
      std::make_unique<CappedFile>(options.logs_dir / "console.log", limits.console), options.queue_lines,
      "bc-log-console");
  logger->clock_ = std::move(options.clock);
  LogGuards guards{WriterGuard(logger->app_), WriterGuard(logger->errors_), WriterGuard(logger->console_file_)};
  return {std::move(logger), std::move(guards)};
}

// Neither the filter nor the formatter sees this line. False means the writer did not take it.
bool Logger::append_line(LineFile file, std::string_view line) {
  const auto when = clock_ ? clock_() : std::chrono::system_clock::now();
  auto& writer = file == LineFile::kErrors ? errors_ : console_file_;
  return writer->push(when, std::string(line));
}

bool Logger::enabled(Level level, std::string_view target) const { return filter_.enabled(level, target); }

void Logger::write(const Event& event) {
  // The event is copied so that a set clock can replace its time, and the console and files then
  // show the same one.
  Event e = event;
  if (clock_) e.time = clock_();
  // Formatting happens here on the caller's thread; the writer threads only copy bytes.
  if (console_) {
    // Notes about the console go to the files only, ahead of the event that revealed the change.
    const auto change = console_->write(e);
    // The files say when the console stops being read, and how much it missed.
    if (change.resumed_after > 0) {
      const Field fields[] = {{"dropped", change.resumed_after}};
      to_files({Level::kInfo, kLogTarget, "Standard output is read again; console lines were dropped meanwhile", fields,
                e.time});
    }
    if (change.began_dropping)
      to_files(
          {Level::kWarn, kLogTarget, "Standard output is not read; console lines are dropped until it is", {}, e.time});
  }
  to_files(e);
}

void Logger::to_files(const Event& e) {
  app_->push(e.time, format_text(e, false));
  // `current_thread()` must run here on the caller's thread; a writer thread would report itself.
  if (e.level >= Level::kWarn) errors_->push(e.time, format_json(e, current_thread()));
}

LogGuards init(const std::filesystem::path& data_root) {
  const auto logs = data_root / "logs";
  create_log_folder(logs);

  LoggerOptions options;
  options.logs_dir = logs;
  options.filter_directives = env(kFilterEnv);
  // Colours only for a person at a terminal: a file or a pipe gets plain lines.
  options.no_color = ::isatty(STDOUT_FILENO) ? env("NO_COLOR") : std::optional<std::string>("1");
  auto [logger, guards] = Logger::create(std::move(options));
  // The installed sink lives for the rest of the process; after the guards are dropped its
  // file lines are discarded.
  if (install(logger.get())) (void)logger.release();
  // A structured binding is not moved implicitly on return.
  return std::move(guards);
}

}  // namespace brindlecrest::core::log
