#include "storage/cas/log.hpp"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

namespace brindlecrest::storage::cas {
namespace {

std::mutex g_mu;
std::shared_ptr<LogSink> g_sink;
std::atomic<bool> g_custom{false};

void default_sink(LogLevel level, std::string_view target, std::string_view message, const LogFields& fields) {
  if (level < LogLevel::Warn) return;
  std::string line = std::string(level == LogLevel::Warn ? "WARN " : "ERROR ") + std::string(target) + ": " +
                     std::string(message);
  for (const auto& [k, v] : fields) line += " " + k + "=" + v;
  std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace

LogSink set_log_sink(LogSink sink) {
  std::lock_guard lock(g_mu);
  LogSink old = g_sink ? *g_sink : LogSink{};
  g_sink = sink ? std::make_shared<LogSink>(std::move(sink)) : nullptr;
  g_custom.store(g_sink != nullptr);
  return old;
}

bool log_enabled(LogLevel level) { return g_custom.load() || level >= LogLevel::Warn; }

void log_event(LogLevel level, std::string_view target, std::string_view message, const LogFields& fields) {
  if (!log_enabled(level)) return;
  std::shared_ptr<LogSink> sink;
  {
    std::lock_guard lock(g_mu);
    sink = g_sink;
  }
  if (sink) {
    (*sink)(level, target, message, fields);
  } else {
    default_sink(level, target, message, fields);
  }
}

}  // namespace brindlecrest::storage::cas
