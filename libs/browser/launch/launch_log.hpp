#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brindlecrest::browser::launch {

enum class LogLevel { Debug, Info, Warn, Error };

struct LogField {
  std::string_view name;
  std::string value;
};

struct LogEvent {
  LogLevel level;
  std::string target;
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;
};

inline constexpr std::string_view kLauncherTarget = "brindlecrest_browser::launcher";
inline constexpr std::string_view kRegistryTarget = "brindlecrest_desktop::browser_registry";

// Structured log events of this library go through one sink so the application can route
// them to its logger and tests can read them. Without a sink, warnings and errors go to
// standard error.
using LogSink = std::function<void(const LogEvent&)>;
// Installs `sink` (empty: back to the default) and gives the previous one.
LogSink set_log_sink(LogSink sink);

void log_event(LogLevel level, std::string_view target, std::string_view message,
               std::initializer_list<LogField> fields = {});

}  // namespace brindlecrest::browser::launch
