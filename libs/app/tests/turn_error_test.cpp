/*
 * Pins down two views of an LlmError: the text it displays and the AgentTurnErrorKind it is
 * classified as. Both tests run a table of errors built by the LlmError factories. The display
 * text depends on the variant and its arguments, while the kind may also depend on the HTTP status
 * and on words in the provider's message, so one variant can end up in several kinds.
 */
#include "app/agent/turn_error.hpp"

#include <gtest/gtest.h>

#include "app/llm/llm_error.hpp"

namespace brindlecrest::app {
namespace {

using agent::AgentTurnErrorKind;
using llm::LlmError;

TEST(LlmError, DisplayTexts) {
  struct Case {
    LlmError error;
    // Compared in full, so any change of wording fails here. The text given to other() appears
    // without a prefix, cloud errors appear as a prefixed code instead of a sentence, and the 5
    // passed with the usage limit is not shown.
    const char* text;
  } cases[] = {
      {LlmError::not_ready("no key"), "AI provider is not ready: no key"},
      {LlmError::other("plain"), "plain"},
      {LlmError::authentication(401), "The AI provider rejected the API key (HTTP 401)"},
      {LlmError::provider_quota("pay"), "The AI provider account has no balance left: pay"},
      {LlmError::rate_limited("slow"), "The AI provider is rate limiting requests: slow"},
      {LlmError::rejected(400, "bad"), "The AI provider rejected the request (HTTP 400): bad"},
      {LlmError::failed(502, "down"), "The AI provider failed (HTTP 502): down"},
      {LlmError::network("refused"), "Could not reach the AI provider: refused"},
      {LlmError::unreadable_response("x"), "The AI provider returned a response that could not be read: x"},
      {LlmError::empty_answer(), "The AI provider returned an empty answer"},
      {LlmError::usage_limit_reached("today", {llm::UsageLimitKind::DailyTokens, 5}), "AI usage limit reached: today"},
      {LlmError::cloud(llm::CloudErrorCode::TooManyConcurrentRequests),
       "brindlecrest_cloud:too_many_concurrent_requests"},
      {LlmError::cloud(llm::CloudErrorCode::Unknown), "brindlecrest_cloud:unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.text);
}

// Some variants settle the kind by themselves: other("model not found") stays Other despite its
// words. For rejected and failed, status and words both count: 429 with no text is RateLimited,
// and 400 with "Too Many Requests" is too. A 404 needs words about the model to become
// ModelNotFound, while a 500 with "model not found" is ProviderUnavailable. The mixed-case texts,
// such as "operation Timed Out", require matching that ignores case.
TEST(AgentTurnErrorKind, ClassifiesByVariantThenStatusThenWords) {
  struct Case {
    LlmError error;
    AgentTurnErrorKind kind;
  } cases[] = {
      {LlmError::not_ready("x"), AgentTurnErrorKind::Authentication},
      {LlmError::authentication(401), AgentTurnErrorKind::Authentication},
      {LlmError::other("model not found"), AgentTurnErrorKind::Other},
      {LlmError::provider_quota("x"), AgentTurnErrorKind::ProviderQuota},
      {LlmError::rate_limited("x"), AgentTurnErrorKind::RateLimited},
      {LlmError::empty_answer(), AgentTurnErrorKind::UnreadableResponse},
      {LlmError::unreadable_response("x"), AgentTurnErrorKind::UnreadableResponse},
      {LlmError::usage_limit_reached("x", {}), AgentTurnErrorKind::UsageLimit},
      {LlmError::cloud(llm::CloudErrorCode::Paused), AgentTurnErrorKind::BrindlecrestCloud},
      {LlmError::network("connection refused"), AgentTurnErrorKind::Network},
      {LlmError::network("operation Timed Out"), AgentTurnErrorKind::Timeout},
      {LlmError::network("Deadline has elapsed"), AgentTurnErrorKind::Timeout},
      {LlmError::rejected(403, ""), AgentTurnErrorKind::Authentication},
      {LlmError::rejected(400, "Invalid API Key given"), AgentTurnErrorKind::Authentication},
      {LlmError::rejected(402, ""), AgentTurnErrorKind::ProviderQuota},
      {LlmError::rejected(400, "your Billing is off"), AgentTurnErrorKind::ProviderQuota},
      {LlmError::rejected(429, ""), AgentTurnErrorKind::RateLimited},
      {LlmError::rejected(400, "Too Many Requests"), AgentTurnErrorKind::RateLimited},
      {LlmError::failed(504, ""), AgentTurnErrorKind::Timeout},
      {LlmError::failed(408, ""), AgentTurnErrorKind::Timeout},
      {LlmError::failed(500, "model not found"), AgentTurnErrorKind::ProviderUnavailable},
      {LlmError::rejected(404, "The model does not exist"), AgentTurnErrorKind::ModelNotFound},
      {LlmError::rejected(413, ""), AgentTurnErrorKind::RequestTooLarge},
      {LlmError::rejected(400, "maximum context length is 8192"), AgentTurnErrorKind::RequestTooLarge},
      // Earlier rules win: quota words beat the too-large words in one text.
      {LlmError::rejected(400, "credit exhausted: prompt is too long"), AgentTurnErrorKind::ProviderQuota},
      {LlmError::rejected(404, "nothing here"), AgentTurnErrorKind::Other},
  };
  for (const auto& c : cases) {
    // Adds the error's text to a failure message, since the compared kinds alone would not tell
    // which row failed.
    SCOPED_TRACE(c.error.display());
    EXPECT_EQ(agent::turn_error_kind_of(c.error), c.kind);
  }
}

}  // namespace
}  // namespace brindlecrest::app
