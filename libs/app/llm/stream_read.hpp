#pragma once

// The reading loops the streaming clients share.

#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/llm/llm_error.hpp"
#include "app/llm/sse.hpp"
#include "app/llm/transport.hpp"

namespace brindlecrest::app::llm {

// The whole body of a failed status (its stream is pre-read), or the read error's text.
boost::asio::awaitable<TransportResult<std::string>> read_to_end(TransportStream& stream);

// Reads a live stream to its end through the event reader, each event handed to `handle` as
// soon as its chunk came. The first error ends the reading: the handler's, or `read_failure`
// of the transport's text.
boost::asio::awaitable<std::optional<LlmError>> read_events(
    TransportStream& stream, const std::function<std::optional<LlmError>(const SseEvent&)>& handle,
    const std::function<LlmError(const std::string&)>& read_failure);

}  // namespace brindlecrest::app::llm
