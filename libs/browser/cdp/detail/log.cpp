#include "browser/cdp/detail/log.hpp"

#include <fmt/format.h>

#include <cstdio>

namespace brindlecrest::browser::cdp::detail {

namespace {
void emit(std::string_view level, std::string_view message,
          std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  std::string line = fmt::format("{} {}: {}", level, kLogTarget, message);
  for (const auto& [k, v] : fields) line += fmt::format(" {}={}", k, v);
  line += '\n';
  std::fputs(line.c_str(), stderr);
}
}  // namespace

void log_write_error(std::string_view error) { emit("ERROR", "CDP WS Write error", {{"error", error}}); }
void log_read_error(std::string_view error) { emit("WARN", "CDP WS Read error", {{"error", error}}); }
void log_stream_closed() {}
void log_inbound(std::string_view, bool, std::uint64_t, std::size_t) {}
void log_info(std::string_view, std::initializer_list<std::pair<std::string_view, std::string_view>>) {}
void log_debug(std::string_view, std::initializer_list<std::pair<std::string_view, std::string_view>>) {}
void log_warn(std::string_view message, std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  emit("WARN", message, fields);
}

}  // namespace brindlecrest::browser::cdp::detail
