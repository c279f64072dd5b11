#pragma once

// The Gemini generateContent protocol, in its API-key form and its Vertex AI form (they differ
// in one path segment): thoughts and function calls as parts, the answer's parts kept for replay.

#include <memory>
#include <string>

#include "app/llm/chat.hpp"
#include "app/llm/provider.hpp"
#include "app/llm/transport.hpp"

namespace brindlecrest::app::llm {

namespace gemini {

// The generateContent body; a tool result whose call no earlier message made fails.
LlmResult<core::json::Value> build_body(const LlmRequest& request);
// A JSON Schema reduced to what the protocol accepts.
core::json::Value convert_schema(const core::json::Value& schema);
LlmError map_http_error(std::uint16_t status, std::string_view body, std::string_view key);
LlmResult<LlmAnswer> read_answer(std::string_view body, const std::string& model);

}  // namespace gemini

class GeminiClient final : public LlmClient {
 public:
  static LlmResult<std::shared_ptr<GeminiClient>> create(std::shared_ptr<LlmTransport> transport, const AiProvider& provider,
                                                         bool vertex);

  boost::asio::awaitable<LlmResult<LlmAnswer>> complete(const LlmRequest& request) const override;
  boost::asio::awaitable<LlmResult<LlmAnswer>> complete_streaming(const LlmRequest& request,
                                                                  StreamSink& sink) const override;

  // base + "/" + models segment + "/" + model + ":generateContent"
  std::string url() const;
  bool vertex() const { return vertex_; }

 private:
  GeminiClient() = default;
  TransportRequest exchange(const LlmRequest& request, std::string url, std::string body) const;

  std::string base_url_;
  std::string api_key_;
  std::string model_;
  std::shared_ptr<LlmTransport> transport_;
  bool vertex_ = false;
};

}  // namespace brindlecrest::app::llm
