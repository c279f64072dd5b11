#include "storage/log.hpp"

#include <cstdio>
#include <memory>
#include <mutex>

namespace brindlecrest::storage {

namespace {

std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<LogSink>& sink_slot() {
  static std::shared_ptr<LogSink> slot;
  return slot;
}

const char* level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Trace: return "TRACE";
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
  auto old = sink_slot();
  sink_slot() = sink ? std::make_shared<LogSink>(std::move(sink)) : nullptr;
  return old ? *old : LogSink{};
}

void log_event(LogLevel level, std::string_view target, std::string_view message, const LogFields& fields) {
  std::shared_ptr<LogSink> sink;
  {
    std::lock_guard lock(sink_mutex());
    sink = sink_slot();
  }
  if (sink) {
    (*sink)(level, target, message, fields);
    return;
  }
  if (level < LogLevel::Warn) return;
  std::string line = std::string(level_name(level)) + " " + std::string(target) + ": " + std::string(message);
  for (const auto& [k, v] : fields) line += " " + k + "=" + v;
  std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace brindlecrest::storage
