/*
 * Writes the DevTools client's log lines through core::log, all under kLogTarget. Socket errors,
 * the closing of the stream and inbound frames have fixed messages and go to core::log directly,
 * while log_info, log_debug and log_warn hand a free message and its fields to emit. Both emit and
 * log_inbound ask whether the level is enabled before they build any fields. Nothing is kept
 * between calls.
 */
#include "browser/cdp/detail/log.hpp"

#include "core/log/log.hpp"

#include <string>
#include <vector>

namespace brindlecrest::browser::cdp::detail {

namespace clog = core::log;

namespace {
void emit(clog::Level level, std::string_view message,
          std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  // Asked first so that a line nobody will see costs no vector.
  if (!clog::enabled(level, kLogTarget)) return;
  std::vector<clog::Field> out;
  out.reserve(fields.size());
  for (const auto& [k, v] : fields) out.emplace_back(k, v);
  switch (out.size()) {  // the call takes an initializer list; these are the shapes used here
    case 0: clog::log(level, kLogTarget, message); break;
    case 1: clog::log(level, kLogTarget, message, {out[0]}); break;
    case 2: clog::log(level, kLogTarget, message, {out[0], out[1]}); break;
    // Sizes 0 to 2 have their own cases, so out[2] exists here.
    default: clog::log(level, kLogTarget, message, {out[0], out[1], out[2]}); break;
  }
}
}  // namespace

void log_write_error(std::string_view error) { clog::error(kLogTarget, "CDP WS Write error", {{"error", error}}); }
void log_read_error(std::string_view error) { clog::warn(kLogTarget, "CDP WS Read error", {{"error", error}}); }
void log_stream_closed() { clog::debug(kLogTarget, "CDP WS Stream closed by server"); }

// has_id decides which name the line carries: a frame with id 7 and 120 bytes logs id=7 size=120
// and leaves method out, while one without an id logs method and size.
void log_inbound(std::string_view method, bool has_id, std::uint64_t id, std::size_t size) {
  if (!clog::enabled(clog::Level::kTrace, kLogTarget)) return;
  // Method, id and size only: the text itself can hold cookies, typed text and page content.
  if (has_id) {
    clog::trace(kLogTarget, "CDP WS Inbound", {{"id", id}, {"size", static_cast<std::uint64_t>(size)}});
  } else {
    clog::trace(kLogTarget, "CDP WS Inbound", {{"method", method}, {"size", static_cast<std::uint64_t>(size)}});
  }
}

void log_info(std::string_view message, std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  emit(clog::Level::kInfo, message, fields);
}
void log_debug(std::string_view message, std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  emit(clog::Level::kDebug, message, fields);
}
void log_warn(std::string_view message, std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  emit(clog::Level::kWarn, message, fields);
}

}  // namespace brindlecrest::browser::cdp::detail
