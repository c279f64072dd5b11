#pragma once

// The OpenAI-style chat-completions protocol, for OpenAI, DeepSeek, Ollama, Vercel, the maker's
// cloud gateway and providers of an unknown type; the kind switches the few differences.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/llm/chat.hpp"
#include "app/llm/provider.hpp"
#include "app/llm/stream_read.hpp"
#include "app/llm/transport.hpp"

namespace brindlecrest::app::llm {

// The signed-in session's access token of the maker's portal; nothing when nobody is signed in.
class TokenSource {
 public:
  virtual ~TokenSource() = default;
  virtual std::optional<std::string> access_token() const = 0;
};

namespace openai_compat {

using Headers = std::vector<std::pair<std::string, std::string>>;

// What a streamed answer's chunks add up to: the text, reasoning, tool calls gathered from
// their fragments, finish reason, model and usage; within the bounds given.
class ChunkFold {
 public:
  explicit ChunkFold(AnswerBounds bounds = {}) : bounds_(bounds) {}
  // One chunk; a chunk with an "error" member is the cloud's upstream failure. A chunk that
  // takes the answer past a bound is its error.
  LlmResult<void> add(const core::json::Value& chunk);
  // The answer; "Brindlecrest Cloud returned an empty streaming response" when no chunk came.
  LlmResult<LlmAnswer> finish() &&;

 private:
  struct Slot {
    std::uint64_t number = 0;
    std::string id, name, arguments;
  };
  Slot* slot(std::uint64_t number);

  AnswerBounds bounds_;
  std::string text_, reasoning_, model_;
  std::optional<std::string> finish_reason_;
  TokenUsage usage_;
  std::vector<Slot> slots_;  // in the order first met; sorted at the end
  bool seen_ = false;
};

// Reads a whole answer: JSON, or a finished event stream (a body whose first line, after
// white space and comments, begins with "data:").
LlmResult<LlmAnswer> read_answer(std::string_view body);

}  // namespace openai_compat

class OpenAiCompatClient final : public LlmClient {
 public:
  // NotReady for a record without endpoint, a required key or a default model, and for a key
  // that would travel unencrypted to another machine.
  static LlmResult<std::shared_ptr<OpenAiCompatClient>> create(std::shared_ptr<LlmTransport> transport,
                                                               const AiProvider& provider,
                                                               std::shared_ptr<const TokenSource> tokens = nullptr);

  boost::asio::awaitable<LlmResult<LlmAnswer>> complete(const LlmRequest& request) const override;
  boost::asio::awaitable<LlmResult<LlmAnswer>> complete_streaming(const LlmRequest& request,
                                                                  StreamSink& sink) const override;

  const std::string& base_url() const { return base_url_; }
  ProviderKind kind() const { return kind_; }

  // The chat URL of a request ("/beta" for DeepSeek's strict tools).
  std::string chat_url(const LlmRequest& request) const;
  // The headers, and the session token of a cloud call.
  LlmResult<std::pair<openai_compat::Headers, std::optional<std::string>>> request_headers() const;
  core::json::Value build_body(const LlmRequest& request) const;
  LlmError map_http_error(std::uint16_t status, std::string_view body) const;

 private:
  OpenAiCompatClient() = default;
  std::chrono::milliseconds timeout_of(const LlmRequest& request) const;

  std::string base_url_;
  std::string api_key_;
  std::string model_;
  std::shared_ptr<LlmTransport> transport_;
  std::shared_ptr<const TokenSource> tokens_;
  ProviderKind kind_ = ProviderKind::Unknown;
};

}  // namespace brindlecrest::app::llm
