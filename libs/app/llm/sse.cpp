/*
 * Cuts a byte stream into lines and folds them into events, each handed over at the blank line
 * that ends it. feed() gives whole lines to process_line(), which gathers fields in current_ and
 * calls dispatch() on an empty line. A false result travels back up the same way, from the handler
 * or from refuse(), and too_long() tells the two apart. finish() has to follow the last feed, or
 * an event without its closing blank line is lost.
 */
#include "app/llm/sse.hpp"

#include <cstring>

#include "core/utf8.hpp"

namespace brindlecrest::app::llm {

bool SseParser::feed(std::string_view bytes, const Handler& on_event) {
  // Lines wholly inside this chunk are read in place; only the unfinished tail is kept.
  if (too_long_) return false;
  std::size_t start = 0;
  // The kept tail holds no line feed, so the first one in the new bytes ends it. "data: a"
  // followed by "b\n\n" gives the line "data: ab"; start is then 2, and the loop below meets the
  // blank line.
  if (!pending_.empty()) {
    const void* lf = std::memchr(bytes.data(), '\n', bytes.size());
    const std::size_t end = lf == nullptr ? bytes.size() : static_cast<const char*>(lf) - bytes.data();
    if (pending_.size() + end > max_line_) return refuse();
    if (lf == nullptr) {
      pending_.append(bytes);
      return true;
    }
    pending_.append(bytes.substr(0, end));
    std::string line = std::move(pending_);
    pending_.clear();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!process_line(line, on_event)) return false;
    start = end + 1;
  }
  while (start < bytes.size()) {
    const void* lf = std::memchr(bytes.data() + start, '\n', bytes.size() - start);
    if (lf == nullptr) {
      if (bytes.size() - start > max_line_) return refuse();
      pending_.assign(bytes.substr(start));
      return true;
    }
    const std::size_t end = static_cast<const char*>(lf) - bytes.data();
    if (end - start > max_line_) return refuse();
    std::string_view line = bytes.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // When the handler stops, the rest of this chunk is dropped, not kept for a later feed.
    if (!process_line(line, on_event)) return false;
    start = end + 1;
  }
  return true;
}

bool SseParser::refuse() {
  too_long_ = true;
  // The room goes back at once: the reader may hold the parser a while after the failure.
  std::string().swap(pending_);
  std::string().swap(current_.data);
  return false;
}

bool SseParser::finish(const Handler& on_event) {
  if (too_long_) return false;
  if (!pending_.empty()) {
    std::string line = std::move(pending_);
    pending_.clear();
    if (!process_line(line, on_event)) return false;
  }
  return dispatch(on_event);
}

// The stop result is not passed on here, so a caller learns of a refused line from too_long().
std::vector<SseEvent> SseParser::feed(std::string_view bytes) {
  std::vector<SseEvent> out;
  feed(bytes, [&](const SseEvent& e) {
    out.push_back(e);
    return true;
  });
  return out;
}

std::vector<SseEvent> SseParser::finish() {
  std::vector<SseEvent> out;
  finish([&](const SseEvent& e) {
    out.push_back(e);
    return true;
  });
  return out;
}

bool SseParser::process_line(std::string_view raw, const Handler& on_event) {
  if (raw.empty()) return dispatch(on_event);
  if (raw.front() == ':') return true;
  std::string repaired;
  std::string_view line = raw;
  // Repair works on whole lines, so a character split between two chunks is joined before this
  // test and not replaced.
  if (!core::is_valid_utf8(raw)) {
    repaired = core::utf8_lossy(raw);
    line = repaired;
  }
  const auto colon = line.find(':');
  std::string_view name = line.substr(0, colon);
  std::string_view value;
  if (colon != std::string_view::npos) {
    value = line.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
  }
  if (name == "data") {
    // The added 1 stands for the joining line feed and is counted for the first line too: with a
    // bound of 10, a first value of 9 bytes fits and one of 10 is refused.
    if (current_.data.size() + value.size() + 1 > max_line_) return refuse();
    // The flag, not the text, tells whether a data line came before: "data:" and then "data: x"
    // give "\nx".
    if (has_data_) current_.data += '\n';
    current_.data.append(value);
    has_data_ = true;
  } else if (name == "event") {
    current_.event.assign(value);
  }
  return true;
}

bool SseParser::dispatch(const Handler& on_event) {
  bool go_on = true;
  // An event name without any data line is dropped unreported.
  if (has_data_) go_on = on_event(current_);
  // Cleared, not freed: the next event reuses the room.
  current_.event.clear();
  current_.data.clear();
  has_data_ = false;
  return go_on;
}

}  // namespace brindlecrest::app::llm
