#include "app/llm/sse.hpp"

#include <cstring>

#include "core/utf8.hpp"

namespace brindlecrest::app::llm {

void SseParser::feed(std::string_view bytes, std::vector<SseEvent>& out) {
  // Lines wholly inside this chunk are read in place; only the unfinished tail is kept.
  std::size_t start = 0;
  if (!pending_.empty()) {
    const void* lf = std::memchr(bytes.data(), '\n', bytes.size());
    if (lf == nullptr) {
      pending_.append(bytes);
      return;
    }
    const std::size_t end = static_cast<const char*>(lf) - bytes.data();
    pending_.append(bytes.substr(0, end));
    std::string line = std::move(pending_);
    pending_.clear();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    process_line(line, out);
    start = end + 1;
  }
  while (start < bytes.size()) {
    const void* lf = std::memchr(bytes.data() + start, '\n', bytes.size() - start);
    if (lf == nullptr) {
      pending_.assign(bytes.substr(start));
      return;
    }
    const std::size_t end = static_cast<const char*>(lf) - bytes.data();
    std::string_view line = bytes.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    process_line(line, out);
    start = end + 1;
  }
}

std::vector<SseEvent> SseParser::finish() {
  std::vector<SseEvent> out;
  if (!pending_.empty()) {
    std::string line = std::move(pending_);
    pending_.clear();
    process_line(line, out);
  }
  dispatch(out);
  return out;
}

void SseParser::process_line(std::string_view raw, std::vector<SseEvent>& out) {
  if (raw.empty()) {
    dispatch(out);
    return;
  }
  if (raw.front() == ':') return;
  std::string repaired;
  std::string_view line = raw;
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
    if (has_data_) data_ += '\n';
    data_.append(value);
    has_data_ = true;
  } else if (name == "event") {
    event_.assign(value);
  }
}

void SseParser::dispatch(std::vector<SseEvent>& out) {
  if (!has_data_) {
    event_.clear();
    return;
  }
  out.push_back({std::move(event_), std::move(data_)});
  event_.clear();
  data_.clear();
  has_data_ = false;
}

}  // namespace brindlecrest::app::llm
