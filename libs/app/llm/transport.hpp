#pragma once

// How the language-model clients reach a provider: each exchange is a TransportRequest handed
// to the shared LlmTransport, answered whole or as a byte stream; and the rules that turn a
// failed exchange into an LlmError.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/llm/llm_error.hpp"
#include "core/async/cancellation.hpp"
#include "core/result.hpp"

namespace brindlecrest::app::llm {

inline constexpr std::size_t kMaxErrorDetailChars = 400;
inline constexpr std::string_view kRedacted = "[REDACTED]";
inline constexpr std::string_view kNoDetails = "no details given";

enum class TransportMethod : std::uint8_t { Post, Get };

struct TransportRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  std::chrono::milliseconds timeout{120'000};
  TransportMethod method = TransportMethod::Post;
  std::optional<core::async::CancellationToken> cancel;
};

struct TransportReply {
  std::string body;
  std::uint16_t status = 0;
};

template <class T>
using TransportResult = core::Result<T, std::string>;

// What a live stream reads from.
class ChunkSource {
 public:
  virtual ~ChunkSource() = default;
  // The next bytes; nothing at the end.
  virtual boost::asio::awaitable<TransportResult<std::optional<std::string>>> next() = 0;
};

// A response body piece by piece: live from the connection, or pre-read (the whole body of a
// failed status, handed out once). Dropping it abandons the connection.
class ByteStream {
 public:
  static ByteStream pre_read(std::string body);
  static ByteStream live(std::unique_ptr<ChunkSource> source);

  // Bytes, nothing at the end of the body, or the error text.
  boost::asio::awaitable<TransportResult<std::optional<std::string>>> next_chunk();

 private:
  std::unique_ptr<ChunkSource> source_;
  std::optional<std::string> held_;
};

struct TransportStream {
  std::uint16_t status = 0;
  ByteStream chunks;
};

// Shared by every client and task; each exchange is independent. Every error text begins with
// "HTTP request error: ".
class LlmTransport {
 public:
  virtual ~LlmTransport() = default;
  // Sends and reads the whole body, whatever the status.
  virtual boost::asio::awaitable<TransportResult<TransportReply>> send(TransportRequest request) = 0;
  // Returns once the head has come: live for a status in 200..299, else pre-read.
  virtual boost::asio::awaitable<TransportResult<TransportStream>> send_streaming(TransportRequest request) = 0;
};

// The clients' step that waits for the next chunk of a stream.
inline boost::asio::awaitable<TransportResult<std::optional<std::string>>> next_chunk(TransportStream& stream) {
  return stream.chunks.next_chunk();
}

// The provider's error message in a failed answer's body (its "/error/message", else
// "/message", else the trimmed text), the key removed, then cut to 400 characters with "…".
std::string error_detail(std::string_view body, std::string_view key = {});
// Every occurrence of the key replaced by "[REDACTED]"; an empty key changes nothing.
std::string redact_secret(std::string_view text, std::string_view key);
// The error of a failed status: 401/403 Authentication, 402 ProviderQuota, 429 RateLimited,
// other 4xx Rejected (ProviderQuota when the detail speaks of credit or billing), the rest Failed.
LlmError classify_http_error(std::uint16_t status, std::string detail);
// The error of an error object met inside a streamed answer, by its code or status.
LlmError classify_stream_error(std::string_view payload, std::string detail);
// "… cut to the limit": the first `max_chars` characters and "…" when longer.
std::string cut_detail(std::string text, std::size_t max_chars = kMaxErrorDetailChars);

// Removes the key from the transport's error text: the Network error of a failed exchange.
inline LlmError network_error(std::string_view text, std::string_view key) {
  return LlmError::network(redact_secret(text, key));
}
// A failed status's error: detail read, key removed, then classified.
LlmError http_error(std::uint16_t status, std::string_view body, std::string_view key);

}  // namespace brindlecrest::app::llm
