#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/log/log.hpp"

namespace brindlecrest::core::log {

// "2026-12-15T08:30:00.123456Z".
std::string rfc3339_micros(std::chrono::system_clock::time_point t);
// "2026-12-15", the UTC date used in rotated file names.
std::string utc_date(std::chrono::system_clock::time_point t);

// One human-readable line (no line feed): time, level, target, message and fields, with ANSI
// colours when `color`.
std::string format_text(const Event& e, bool color);

struct ThreadInfo {
  std::optional<std::string> name;
  std::string id;
};
ThreadInfo current_thread();

// One errors.jsonl object (no line feed): "timestamp", "level", "message", the named fields,
// "target", "threadName" (when named), "threadId".
std::string format_json(const Event& e, const ThreadInfo& thread);

}  // namespace brindlecrest::core::log
