#pragma once

// The incremental reader of server-sent events that the streaming clients share: fed each
// chunk as it arrives, it answers the events the chunk completed. Only "data" and "event" are
// read; comments and other fields are ignored.

#include <string>
#include <vector>

namespace brindlecrest::app::llm {

struct SseEvent {
  std::string event;  // empty when the event had no "event" field
  std::string data;   // the data lines joined with "\n"
  friend bool operator==(const SseEvent&, const SseEvent&) = default;
};

class SseParser {
 public:
  // Bytes wait until their line feed came, so a character or field split across chunks is put
  // back together. Appends the completed events to `out`.
  void feed(std::string_view bytes, std::vector<SseEvent>& out);
  std::vector<SseEvent> feed(std::string_view bytes) {
    std::vector<SseEvent> out;
    feed(bytes, out);
    return out;
  }
  // The end of the body: a last line without line feed, and the event it completes.
  std::vector<SseEvent> finish();

 private:
  void process_line(std::string_view line, std::vector<SseEvent>& out);
  void dispatch(std::vector<SseEvent>& out);

  std::string pending_;
  std::string event_;
  std::string data_;
  bool has_data_ = false;
};

}  // namespace brindlecrest::app::llm
