#pragma once

// The Anthropic Messages protocol: content blocks in both directions, reasoning switched on by
// the request, and the answer's raw content kept for replay in the next turn.

#include <memory>
#include <string>

#include "app/llm/chat.hpp"
#include "app/llm/provider.hpp"
#include "app/llm/transport.hpp"

namespace brindlecrest::app::llm {

namespace anthropic {

// The Messages request body (members in ascending order when written).
core::json::Value request_body(const std::string& model, const LlmRequest& request);
// The messages URL of an endpoint: ".../v1/messages", "/v1" not doubled.
std::string messages_url(std::string_view endpoint);
// A whole answer's body read into the neutral answer.
LlmResult<LlmAnswer> read_answer(std::string_view body, const std::string& model);

}  // namespace anthropic

class AnthropicClient final : public LlmClient {
 public:
  // NotReady for a record without endpoint, key or default model (checked in that order), and
  // for a key that would travel unencrypted to another machine.
  static LlmResult<std::shared_ptr<AnthropicClient>> create(std::shared_ptr<LlmTransport> transport,
                                                            const AiProvider& provider);

  boost::asio::awaitable<LlmResult<LlmAnswer>> complete(const LlmRequest& request) const override;
  boost::asio::awaitable<LlmResult<LlmAnswer>> complete_streaming(const LlmRequest& request,
                                                                  StreamSink& sink) const override;

  const std::string& url() const { return url_; }

 private:
  AnthropicClient() = default;
  TransportRequest exchange(const LlmRequest& request, std::string body) const;

  std::string url_;
  std::string api_key_;
  std::string model_;
  std::shared_ptr<LlmTransport> transport_;
};

}  // namespace brindlecrest::app::llm
