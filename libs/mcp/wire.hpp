#pragma once

// The line framing of the tool server: one JSON-RPC message per line in each direction. Every
// line that waits on an answer gets one, under its own id, and no reply line is longer than a
// client reads.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"

namespace brindlecrest::mcp::wire {

// A line as read: the message for the request handler, or the reply it gets at once, or
// neither (a blank line, a notification that does not decode).
struct ReadLine {
  std::optional<core::json::Value> message;
  // The text of the message's `id` exactly as sent, empty when the reply may carry the decoded id
  // (or there is none). A number no double holds exactly comes back digit for digit, and an id
  // the strict reader refuses (a lone surrogate escape) still reaches the caller as sent.
  std::string raw_id;
  std::optional<std::string> reply;
};

// Text that does not decode (not JSON, a lone surrogate escape, bytes that are not UTF-8, a number
// out of range, nesting past the reader's limit) is answered -32700 under its id when the id
// still reads, else under null unless the line is plainly a notification (an object with a
// string `method` and no id); a batch and a message that is not an object get -32600, and so do
// an id without a method, an id that is not a string, a number or null (under null), and a line
// past kMaxMessageBytes (under its id when it has one). A response of the client (`result` or
// `error` and no method) is neither. A leading byte-order mark is skipped.
ReadLine read_line(std::string_view line);

// Finds the `id` member of a top-level object in a text fed piece by piece, without keeping the
// text: the id of a line too long to be read is still found wherever it stands. The last `id`
// wins, as it does for a decoded object.
class IdFinder {
 public:
  void feed(std::string_view piece);
  // The id's text as sent, when it is one a reply can carry back (a string, a number or null).
  std::optional<std::string> id() const;

 private:
  enum class Phase : unsigned char { Start, Key, Colon, Value, InValue, AfterValue, Done, Invalid };
  void keep(char c);
  void end_value();
  Phase phase_ = Phase::Start;
  std::size_t depth_ = 0;
  std::size_t bom_ = 0;  // bytes of a leading byte-order mark seen
  bool in_string_ = false;
  bool escaped_ = false;
  bool scalar_ = false;   // the value at the top level is a number or a literal
  bool is_id_ = false;    // the member being read is `id`
  bool too_long_ = false;
  std::string key_;
  std::string value_;
  std::optional<std::string> id_;
};

// The reply as one line (without its line break), with `raw_id` as its id when not empty. It is
// never longer than kMaxReplyBytes: past that its longest texts are cut, each closed by a
// marker that says how long it was, so the line stays one valid message.
std::string write_reply(const core::json::Value& reply, std::string_view raw_id = {});

core::json::Value error_reply(core::json::Value id, int code, std::string message);

// The reply for a line longer than kMaxMessageBytes, which the host drops unread; under `raw_id`
// (an IdFinder's find) when not empty.
std::string oversized_reply(std::size_t bytes, std::string_view raw_id = {});

// A line without the byte-order mark it may start with.
std::string_view without_bom(std::string_view line);

// The bytes `text` takes inside a written JSON string, quotes not counted.
std::size_t written_size(std::string_view text);

// The bytes a decoded message takes in memory: its values, members and the texts too long to sit
// inside their string. Many times its line for one of many small members.
std::size_t decoded_size(const core::json::Value& value);

}  // namespace brindlecrest::mcp::wire
