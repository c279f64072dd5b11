/*
 * Reads a streamed response body chunk by chunk, either into one string or through an SseParser
 * that hands each event to a handler, and counts an answer's sizes against limits. read_events()
 * itself bounds only the parser's lines and event data; the totals of AnswerBounds grow only when
 * its methods are called. Those methods answer nothing while the answer fits and an error once it
 * does not.
 */
#include "app/llm/stream_read.hpp"

#include <algorithm>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace brindlecrest::app::llm {

std::string size_text(std::size_t bytes) {
  constexpr std::size_t kMb = std::size_t{1} << 20;
  // 4194304 gives "4 MB", while 1500000 is no whole multiple and gives "1500000 bytes".
  if (bytes % kMb == 0) return std::to_string(bytes / kMb) + " MB";
  return std::to_string(bytes) + " bytes";
}

AnswerBounds::AnswerBounds(const LlmRequest& request) {
  if (!request.max_tokens) return;
  const std::size_t asked = std::size_t{*request.max_tokens} * kAnswerBytesPerToken;
  // The clamp keeps a very small token limit from cutting the answer below kMinAnswerBytes, and a
  // huge one from lifting the bound over kMaxAnswerBytes.
  text_limit_ = std::clamp(asked, kMinAnswerBytes, kMaxAnswerBytes);
}

std::optional<LlmError> AnswerBounds::add_text(std::size_t bytes) {
  // Capping the addend keeps one huge count from wrapping the sum, yet one byte over the maximum
  // still passes any limit the clamp can set.
  text_ += std::min(bytes, kMaxAnswerBytes + 1);
  if (text_ <= text_limit_) return std::nullopt;
  return LlmError::unreadable_response("the streamed answer passed " + size_text(text_limit_) +
                                       ", more than its token limit allows");
}

std::optional<LlmError> AnswerBounds::add_tool_bytes(std::size_t bytes, std::size_t call_bytes) {
  // Only bytes is summed, over all calls; call_bytes is compared as it stands, so it has to be the
  // whole size of that call's arguments so far.
  tools_ += std::min(bytes, kMaxAnswerToolBytes + 1);
  if (call_bytes > kMaxToolArgumentsBytes)
    return LlmError::unreadable_response("the arguments of one tool call passed " + size_text(kMaxToolArgumentsBytes));
  if (tools_ > kMaxAnswerToolBytes)
    return LlmError::unreadable_response("the answer's tool calls passed " + size_text(kMaxAnswerToolBytes));
  return std::nullopt;
}

std::optional<LlmError> AnswerBounds::check_tool_calls(std::size_t count) {
  if (count <= kMaxAnswerToolCalls) return std::nullopt;
  return LlmError::unreadable_response("the answer holds more than " + std::to_string(kMaxAnswerToolCalls) + " tool calls");
}

boost::asio::awaitable<TransportResult<std::string>> read_to_end(TransportStream& stream) {
  std::string body;
  for (;;) {
    auto chunk = co_await next_chunk(stream);
    if (!chunk) co_return core::Err(std::move(chunk).error());
    // An empty optional marks the end of the body, apart from an error, which discards what was
    // read.
    if (!*chunk) co_return body;
    body += **chunk;
  }
}

// The parameters are references used across suspensions, so what they refer to must live until the
// awaited read ends.
boost::asio::awaitable<std::optional<LlmError>> read_events(
    TransportStream& stream, const std::function<std::optional<LlmError>(const SseEvent&)>& handle,
    const std::function<LlmError(const std::string&)>& read_failure,
    const std::optional<core::async::CancellationToken>& cancel) {
  SseParser parser(kMaxStreamLineBytes);
  // The parser's handler can answer only true or false, so the error itself leaves through this
  // variable.
  std::optional<LlmError> failed;
  // A chunk may hold thousands of events: a stop is not kept waiting for all of them.
  const SseParser::Handler on_event = [&](const SseEvent& e) {
    if (cancel && cancel->is_cancelled())
      failed = read_failure("HTTP request error: Failed to read response body: the request was cancelled");
    else
      failed = handle(e);
    return !failed;
  };
  const auto executor = co_await boost::asio::this_coro::executor;
  for (;;) {
    auto chunk = co_await next_chunk(stream);
    // The parser is not finished after a failed read, so a half-received event never reaches the
    // handler.
    if (!chunk) co_return read_failure(chunk.error());
    const bool more = *chunk ? parser.feed(**chunk, on_event) : parser.finish(on_event);
    // Tested before the stop below: a refused line also gives false but leaves failed empty, which
    // the caller would take for a good end.
    if (parser.too_long())
      co_return LlmError::unreadable_response("a streamed line passed " + size_text(parser.max_line_bytes()));
    if (!more) co_return failed;
    if (!*chunk) co_return std::nullopt;
    // A chunk that was waiting already comes back without a pause: without this step, the
    // tasks that share the executor (the caller showing the deltas, its stop) would wait for
    // the whole answer.
    co_await boost::asio::post(executor, boost::asio::use_awaitable);
  }
}

}  // namespace brindlecrest::app::llm
