#pragma once

// Log lines of the DevTools client, all under one target. Frame bodies never reach the log:
// they can hold cookies, typed text and page content.

#include <cstdint>
#include <string_view>

namespace brindlecrest::browser::cdp::detail {

inline constexpr std::string_view kLogTarget = "brindlecrest_browser::cdp_client";

void log_write_error(std::string_view error);
void log_read_error(std::string_view error);
void log_stream_closed();
// method may be empty (a reply); id 0 with has_id false for events.
void log_inbound(std::string_view method, bool has_id, std::uint64_t id, std::size_t size);
void log_info(std::string_view message, std::initializer_list<std::pair<std::string_view, std::string_view>> fields);
void log_debug(std::string_view message, std::initializer_list<std::pair<std::string_view, std::string_view>> fields);
void log_warn(std::string_view message, std::initializer_list<std::pair<std::string_view, std::string_view>> fields);

}  // namespace brindlecrest::browser::cdp::detail
