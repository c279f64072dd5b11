/*
 * Turns an LlmError into one line of text for people. display picks the sentence by kind and adds
 * the HTTP status or the stored text for the kinds that use them. For cloud errors it appends the
 * fixed word that cloud_error_text looks up for the code.
 */
#include "app/llm/llm_error.hpp"

#include <array>

namespace brindlecrest::app::llm {

std::string_view cloud_error_text(CloudErrorCode code) {
  // Indexed by the enum's numeric value, so the order must match CloudErrorCode: Unauthorized is 0
  // and Unknown is 13. A new code needs its word at the same position and a larger array size.
  static constexpr std::array<std::string_view, 14> kTexts = {
      "unauthorized",
      "tester_access_required",
      "model_not_available",
      "invalid_request",
      "request_too_large",
      "daily_limit_exceeded",
      "too_many_concurrent_requests",
      "idempotency_conflict",
      "paused",
      "not_available_yet",
      "storage_unavailable",
      "upstream_failure",
      "network_failure",
      "unknown",
  };
  return kTexts[static_cast<std::size_t>(code)];
}

std::string LlmError::display() const {
  const std::string code = std::to_string(status);
  switch (kind) {
    case Kind::NotReady: return "AI provider is not ready: " + text;
    case Kind::Other: return text;
    case Kind::Authentication: return "The AI provider rejected the API key (HTTP " + code + ")";
    case Kind::ProviderQuota: return "The AI provider account has no balance left: " + text;
    case Kind::RateLimited: return "The AI provider is rate limiting requests: " + text;
    case Kind::Rejected: return "The AI provider rejected the request (HTTP " + code + "): " + text;
    case Kind::Failed: return "The AI provider failed (HTTP " + code + "): " + text;
    case Kind::Network: return "Could not reach the AI provider: " + text;
    case Kind::UnreadableResponse: return "The AI provider returned a response that could not be read: " + text;
    case Kind::EmptyAnswer: return "The AI provider returned an empty answer";
    case Kind::UsageLimit: return "AI usage limit reached: " + text;
    case Kind::Cloud: return "brindlecrest_cloud:" + std::string(cloud_error_text(cloud_code));
  }
  // Reached only by a kind value outside the enumerators listed above.
  return text;
}

}  // namespace brindlecrest::app::llm
