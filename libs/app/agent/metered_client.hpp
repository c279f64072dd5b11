#pragma once

// A language-model client that puts the daily usage accounting around every call of the
// provider's own client: admission before, the answer's tokens after, and for streamed calls an
// estimate from what was streamed when the provider reports nothing or the call breaks off.

#include <memory>

#include "app/agent/usage_limits.hpp"
#include "app/llm/chat.hpp"

namespace brindlecrest::app::agent {

class MeteredLlmClient final : public llm::LlmClient {
 public:
  MeteredLlmClient(std::shared_ptr<const llm::LlmClient> inner, std::shared_ptr<const AiUsageTracker> tracker)
      : inner_(std::move(inner)), tracker_(std::move(tracker)) {}

  boost::asio::awaitable<llm::LlmResult<llm::LlmAnswer>> complete(const llm::LlmRequest& request) const override;
  boost::asio::awaitable<llm::LlmResult<llm::LlmAnswer>> complete_streaming(const llm::LlmRequest& request,
                                                                           llm::StreamSink& sink) const override;

 private:
  std::shared_ptr<const llm::LlmClient> inner_;
  std::shared_ptr<const AiUsageTracker> tracker_;
};

// Four characters per token, rounded up; used only for streamed calls.
constexpr std::uint64_t estimated_tokens(std::uint64_t chars) { return chars / 4 + (chars % 4 != 0); }

}  // namespace brindlecrest::app::agent
