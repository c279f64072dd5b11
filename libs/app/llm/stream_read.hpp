#pragma once

// The reading loops the streaming clients share, and the bounds on what one streamed answer
// may hold: a hostile or broken provider that streams without end fails the call instead of
// filling memory.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/llm/chat.hpp"
#include "app/llm/llm_error.hpp"
#include "app/llm/sse.hpp"
#include "app/llm/transport.hpp"

namespace brindlecrest::app::llm {

// One streamed line, and the data of one event.
inline constexpr std::size_t kMaxStreamLineBytes = std::size_t{4} << 20;
// One tool call's arguments; all of an answer's tool calls together (ids and names too).
inline constexpr std::size_t kMaxToolArgumentsBytes = std::size_t{4} << 20;
inline constexpr std::size_t kMaxAnswerToolBytes = std::size_t{8} << 20;
inline constexpr std::size_t kMaxAnswerToolCalls = 256;
// The text and reasoning of one answer: 16 bytes for each token the request allows (more than
// any tokenizer puts in one), never under 1 MB, never over 4 MB (nor when no limit was asked).
inline constexpr std::size_t kAnswerBytesPerToken = 16;
inline constexpr std::size_t kMinAnswerBytes = std::size_t{1} << 20;
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{4} << 20;

// Counts what a streamed answer holds as it grows. Each check answers the error once a bound
// is passed (UnreadableResponse, naming the bound), nothing before.
class AnswerBounds {
 public:
  AnswerBounds() = default;
  explicit AnswerBounds(const LlmRequest& request);

  std::size_t text_limit() const { return text_limit_; }
  // Text or reasoning added.
  std::optional<LlmError> add_text(std::size_t bytes);
  // Tool-call bytes added (arguments, ids, names); `call_bytes` is the one call's arguments now.
  std::optional<LlmError> add_tool_bytes(std::size_t bytes, std::size_t call_bytes);
  // The answer now has `count` tool calls.
  static std::optional<LlmError> check_tool_calls(std::size_t count);

 private:
  std::size_t text_limit_ = kMaxAnswerBytes;
  std::size_t text_ = 0;
  std::size_t tools_ = 0;
};

// "4 MB", or the bytes when not whole megabytes.
std::string size_text(std::size_t bytes);

// The whole body of a failed status (its stream is pre-read), or the read error's text.
boost::asio::awaitable<TransportResult<std::string>> read_to_end(TransportStream& stream);

// Reads a live stream to its end through the event reader, each event handed to `handle` as
// soon as its chunk came. The first error ends the reading: the handler's, a line or event
// longer than kMaxStreamLineBytes, or `read_failure` of the transport's text. After each chunk
// the reader lets the other tasks of its executor run: a provider that sends faster than the
// caller reads must not hold the caller's strand for the whole answer.
// A cancelled `cancel` ends the reading before the next event, as the transport's own
// cancellation would.
boost::asio::awaitable<std::optional<LlmError>> read_events(
    TransportStream& stream, const std::function<std::optional<LlmError>(const SseEvent&)>& handle,
    const std::function<LlmError(const std::string&)>& read_failure,
    const std::optional<core::async::CancellationToken>& cancel = std::nullopt);

}  // namespace brindlecrest::app::llm
