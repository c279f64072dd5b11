#pragma once

// The incremental reader of server-sent events that the streaming clients share: fed each
// chunk as it arrives, it hands over the events the chunk completed. Only "data" and "event"
// are read; comments and other fields are ignored. A line, or the data of one event, longer
// than the parser's bound stops the reading (`too_long()`), so no line is kept whole past it.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace brindlecrest::app::llm {

struct SseEvent {
  std::string event;  // empty when the event had no "event" field
  std::string data;   // the data lines joined with "\n"
  friend bool operator==(const SseEvent&, const SseEvent&) = default;
};

class SseParser {
 public:
  // Called with each completed event, which is valid only during the call (its texts are
  // reused for the next one, so a long stream allocates nothing per event); answers false to
  // stop reading.
  using Handler = std::function<bool(const SseEvent&)>;

  explicit SseParser(std::size_t max_line_bytes = std::size_t{4} << 20) : max_line_(max_line_bytes) {}

  // Bytes wait until their line feed came, so a character or field split across chunks is put
  // back together. False when the handler stopped or a line passed the bound.
  bool feed(std::string_view bytes, const Handler& on_event);
  // The end of the body: a last line without line feed, and the event it completes.
  bool finish(const Handler& on_event);

  // The same, collecting the events.
  std::vector<SseEvent> feed(std::string_view bytes);
  std::vector<SseEvent> finish();

  // A line or an event's data passed the bound; every later feed is refused.
  bool too_long() const { return too_long_; }
  std::size_t max_line_bytes() const { return max_line_; }

 private:
  bool process_line(std::string_view line, const Handler& on_event);
  bool dispatch(const Handler& on_event);
  bool refuse();

  std::string pending_;
  SseEvent current_;
  bool has_data_ = false;
  bool too_long_ = false;
  std::size_t max_line_;
};

}  // namespace brindlecrest::app::llm
