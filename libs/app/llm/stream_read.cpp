#include "app/llm/stream_read.hpp"


namespace brindlecrest::app::llm {

boost::asio::awaitable<TransportResult<std::string>> read_to_end(TransportStream& stream) {
  std::string body;
  for (;;) {
    auto chunk = co_await next_chunk(stream);
    if (!chunk) co_return core::Err(std::move(chunk).error());
    if (!*chunk) co_return body;
    body += **chunk;
  }
}

boost::asio::awaitable<std::optional<LlmError>> read_events(
    TransportStream& stream, const std::function<std::optional<LlmError>(const SseEvent&)>& handle,
    const std::function<LlmError(const std::string&)>& read_failure) {
  SseParser parser;
  std::optional<LlmError> failed;
  const SseParser::Handler on_event = [&](const SseEvent& e) {
    failed = handle(e);
    return !failed;
  };
  for (;;) {
    auto chunk = co_await next_chunk(stream);
    if (!chunk) co_return read_failure(chunk.error());
    const bool more = *chunk ? parser.feed(**chunk, on_event) : parser.finish(on_event);
    if (!more) co_return failed;
    if (!*chunk) co_return std::nullopt;
  }
}

}  // namespace brindlecrest::app::llm
