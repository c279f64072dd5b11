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
// still reads, else under null unless the line is plainly a notification; a batch and a message
// that is not an object get -32600, and so does an id without a method and a line past
// kMaxMessageBytes.
ReadLine read_line(std::string_view line);

// The reply as one line (without its line break), with `raw_id` as its id when not empty. It is
// never longer than kMaxReplyBytes: past that its longest texts are cut, each closed by a
// marker that says how long it was, so the line stays one valid message.
std::string write_reply(const core::json::Value& reply, std::string_view raw_id = {});

core::json::Value error_reply(core::json::Value id, int code, std::string message);

// The reply for a line longer than kMaxMessageBytes, which the host drops unread.
std::string oversized_reply(std::size_t bytes);

// The bytes `text` takes inside a written JSON string, quotes not counted.
std::size_t written_size(std::string_view text);

}  // namespace brindlecrest::mcp::wire
