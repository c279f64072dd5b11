#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brindlecrest::storage {

// The store's log events go through this seam until the house logger is wired in above it: the
// sink receives the level, the target, the message and named fields. The default sink prints
// warnings and errors to standard error.
enum class LogLevel { Trace, Debug, Info, Warn, Error };
using LogFields = std::vector<std::pair<std::string, std::string>>;
using LogSink = std::function<void(LogLevel, std::string_view target, std::string_view message,
                                   const LogFields& fields)>;

// Replaces the process-wide sink (nullptr restores the default) and returns the previous one.
LogSink set_log_sink(LogSink sink);
void log_event(LogLevel level, std::string_view target, std::string_view message,
               const LogFields& fields = {});

inline constexpr std::string_view kDbTarget = "brindlecrest_storage::db";
inline constexpr std::string_view kPoolTarget = "brindlecrest_storage::pool";
inline constexpr std::string_view kSecretsTarget = "brindlecrest_storage::secrets";
inline constexpr std::string_view kJournalTarget = "brindlecrest_storage::event_journal";
inline constexpr std::string_view kAppPathsTarget = "brindlecrest_app::app_paths";
inline constexpr std::string_view kAppSecretsTarget = "brindlecrest_app::secrets";

}  // namespace brindlecrest::storage
