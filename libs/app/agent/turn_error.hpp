#pragma once

#include <cstdint>

#include "app/llm/llm_error.hpp"

namespace brindlecrest::app::agent {

// Why an agent turn (or an AI command) failed, as the front end chooses its action by it.
enum class AgentTurnErrorKind : std::uint8_t {
  Authentication,
  RateLimited,
  ProviderQuota,
  UsageLimit,
  Network,
  Timeout,
  ProviderUnavailable,
  UnreadableResponse,
  ModelNotFound,
  RequestTooLarge,
  Cancelled,
  BrindlecrestCloud,
  ProfileStopped,
  PageClosed,
  Other,
};

// Classifies a language-model failure; a rejected or failed request by its status and the
// words of the provider's detail.
AgentTurnErrorKind turn_error_kind_of(const llm::LlmError& error);

}  // namespace brindlecrest::app::agent
