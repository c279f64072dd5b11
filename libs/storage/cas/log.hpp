#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brindlecrest::storage::cas {

// A small seam for the store's log events until the house logger is wired in: the sink gets the
// level, the target, the message and named fields. The default sink prints warnings to stderr.
enum class LogLevel { Trace, Debug, Info, Warn, Error };
using LogFields = std::vector<std::pair<std::string, std::string>>;
using LogSink = std::function<void(LogLevel, std::string_view target, std::string_view message,
                                   const LogFields& fields)>;

// Replaces the sink for the whole process; pass nullptr to restore the default. Returns the old one.
LogSink set_log_sink(LogSink sink);
void log_event(LogLevel level, std::string_view target, std::string_view message, const LogFields& fields = {});
bool log_enabled(LogLevel level);

inline constexpr std::string_view kCasTarget = "brindlecrest_storage::cas";
inline constexpr std::string_view kDbTarget = "brindlecrest_storage::db";
inline constexpr std::string_view kSnapshotTarget = "brindlecrest_storage::snapshot";
inline constexpr std::string_view kSanitizerTarget = "brindlecrest_storage::sanitizer";

}  // namespace brindlecrest::storage::cas
