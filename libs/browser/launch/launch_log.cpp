#include "browser/launch/launch_log.hpp"

#include <cstdio>
#include <mutex>

namespace brindlecrest::browser::launch {
namespace {

std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}
LogSink& sink_slot() {
  static LogSink sink;
  return sink;
}

const char* level_name(LogLevel l) {
  switch (l) {
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Info: return "INFO";
    case LogLevel::Warn: return "WARN";
    case LogLevel::Error: return "ERROR";
  }
  return "INFO";
}

}  // namespace

LogSink set_log_sink(LogSink sink) {
  std::lock_guard lock(sink_mutex());
  return std::exchange(sink_slot(), std::move(sink));
}

void log_event(LogLevel level, std::string_view target, std::string_view message,
               std::initializer_list<LogField> fields) {
  LogEvent ev{level, std::string(target), std::string(message), {}};
  for (const auto& f : fields) ev.fields.emplace_back(std::string(f.name), f.value);
  LogSink sink;
  {
    std::lock_guard lock(sink_mutex());
    sink = sink_slot();
  }
  if (sink) {
    sink(ev);
    return;
  }
  if (level < LogLevel::Warn) return;
  std::string line = std::string(level_name(level)) + " " + ev.target + ": " + ev.message;
  for (const auto& [k, v] : ev.fields) line += " " + k + "=" + v;
  std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace brindlecrest::browser::launch
