#pragma once

// The Amazon Bedrock Converse protocol with a bearer API key; it does not stream, so a streamed
// call is the interface's default form.

#include <memory>
#include <string>

#include "app/llm/chat.hpp"
#include "app/llm/provider.hpp"
#include "app/llm/transport.hpp"

namespace brindlecrest::app::llm {

namespace bedrock {

// The Converse body; a tool result whose call no earlier message made fails.
LlmResult<core::json::Value> build_converse_body(const LlmRequest& request);
// Every byte but ASCII letters, digits and "-._~" as %XX.
std::string encode_path_segment(std::string_view text);

}  // namespace bedrock

class BedrockClient final : public LlmClient {
 public:
  static LlmResult<std::shared_ptr<BedrockClient>> create(std::shared_ptr<LlmTransport> transport,
                                                          const AiProvider& provider);
  boost::asio::awaitable<LlmResult<LlmAnswer>> complete(const LlmRequest& request) const override;
  const std::string& url() const { return url_; }

 private:
  BedrockClient() = default;
  std::string url_;
  std::string api_key_;
  std::string model_;
  std::shared_ptr<LlmTransport> transport_;
};

}  // namespace brindlecrest::app::llm
