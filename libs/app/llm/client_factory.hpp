#pragma once

// A stored provider record made into the client of its wire protocol.

#include <memory>

#include "app/llm/chat.hpp"
#include "app/llm/openai_compat.hpp"
#include "app/llm/provider.hpp"
#include "app/llm/transport.hpp"

namespace brindlecrest::app::llm {

// The constructor's NotReady for an unusable record; nothing is sent. The token source reaches
// the cloud client only.
LlmResult<std::shared_ptr<LlmClient>> client_for(std::shared_ptr<LlmTransport> transport, const AiProvider& provider,
                                                 std::shared_ptr<const TokenSource> tokens);
// The same without a token source, for the connection test.
LlmResult<std::shared_ptr<LlmClient>> client_for_test(std::shared_ptr<LlmTransport> transport, const AiProvider& provider);

}  // namespace brindlecrest::app::llm
