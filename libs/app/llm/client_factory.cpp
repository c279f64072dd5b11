/*
 * Picks the client class by the record's provider kind and hands it back as the common LlmClient
 * pointer, or passes on the error of the class's create().
 */
#include "app/llm/client_factory.hpp"

#include "app/llm/anthropic.hpp"
#include "app/llm/bedrock.hpp"
#include "app/llm/gemini.hpp"

namespace brindlecrest::app::llm {

namespace {

template <class T>
LlmResult<std::shared_ptr<LlmClient>> shared(LlmResult<std::shared_ptr<T>> made) {
  // Results of different pointer types are rebuilt by hand: the error moves over as it is, the
  // pointer is converted to its base and keeps its ownership.
  if (!made) return core::Err(std::move(made).error());
  return std::shared_ptr<LlmClient>(std::move(*made));
}

}  // namespace

LlmResult<std::shared_ptr<LlmClient>> client_for(std::shared_ptr<LlmTransport> transport, const AiProvider& provider,
                                                 std::shared_ptr<const TokenSource> tokens) {
  switch (provider.provider_kind()) {
    case ProviderKind::Anthropic: return shared(AnthropicClient::create(std::move(transport), provider));
    case ProviderKind::Gemini: return shared(GeminiClient::create(std::move(transport), provider, false));
    // Same class as Gemini; the flag selects the "/publishers/google/models/" path.
    case ProviderKind::Vertex: return shared(GeminiClient::create(std::move(transport), provider, true));
    case ProviderKind::Bedrock: return shared(BedrockClient::create(std::move(transport), provider));
    case ProviderKind::BrindlecrestCloud:
      return shared(OpenAiCompatClient::create(std::move(transport), provider, std::move(tokens)));
    // A kind without its own case lands here, so a new protocol needs a case above.
    default: return shared(OpenAiCompatClient::create(std::move(transport), provider, nullptr));
  }
}

LlmResult<std::shared_ptr<LlmClient>> client_for_test(std::shared_ptr<LlmTransport> transport, const AiProvider& provider) {
  return client_for(std::move(transport), provider, nullptr);
}

}  // namespace brindlecrest::app::llm
