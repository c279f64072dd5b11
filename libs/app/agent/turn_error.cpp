/*
 * Turns failures of a session into what others read: a language-model error into a kind the front
 * end acts on, and an AgentError into a sentence. A network failure is sorted by its text, a
 * rejected or failed request by status and text, and the other kinds map directly. The text is
 * lowered first, because the word lists are lower-case and matched as plain substrings.
 */
#include "app/agent/turn_error.hpp"

#include <initializer_list>
#include <string>
#include <string_view>

#include "core/text.hpp"

namespace brindlecrest::app::agent {

namespace {

using Kind = llm::LlmError::Kind;

bool has_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words)
    if (text.find(w) != std::string_view::npos) return true;
  return false;
}

bool mentions_timeout(std::string_view lowered) {
  return has_any(lowered, {"timeout", "timed out", "deadline exceeded", "deadline has elapsed"});
}

// The first test that matches wins, so the order is part of the result: a 429 whose detail says
// "insufficient_quota" is ProviderQuota, not RateLimited, and a 503 that mentions "timed out" is
// Timeout, not ProviderUnavailable. A 404 with none of the known words ends as Other.
AgentTurnErrorKind classify_http(std::uint16_t status, std::string_view detail) {
  const std::string d = core::ascii_lower(detail);
  if (status == 401 || status == 403 ||
      has_any(d, {"invalid api key", "invalid_api_key", "incorrect api key", "api key is invalid", "unauthorized",
                  "authentication failed"}))
    return AgentTurnErrorKind::Authentication;
  if (status == 402 || has_any(d, {"insufficient balance", "insufficient quota", "insufficient_quota", "credit",
                                   "billing", "quota exhausted", "quota exceeded", "out of credits", "no credits"}))
    return AgentTurnErrorKind::ProviderQuota;
  if (status == 429 || has_any(d, {"rate limit", "too many requests"})) return AgentTurnErrorKind::RateLimited;
  if (status == 408 || status == 504 || mentions_timeout(d)) return AgentTurnErrorKind::Timeout;
  if (status >= 500) return AgentTurnErrorKind::ProviderUnavailable;
  // From here on the status is below 500, so a 500 that speaks of the context length has already
  // become ProviderUnavailable.
  if (has_any(d, {"model not found", "model_not_found", "unknown model", "no such model", "model does not exist",
                  "model is unavailable"}))
    return AgentTurnErrorKind::ModelNotFound;
  if (status == 413 || has_any(d, {"request too large", "context length", "context window", "too many tokens",
                                   "prompt is too long", "input is too long", "maximum context"}))
    return AgentTurnErrorKind::RequestTooLarge;
  return AgentTurnErrorKind::Other;
}

}  // namespace

AgentTurnErrorKind turn_error_kind_of(const llm::LlmError& error) {
  switch (error.kind) {
    case Kind::NotReady:
    case Kind::Authentication: return AgentTurnErrorKind::Authentication;
    case Kind::Other: return AgentTurnErrorKind::Other;
    case Kind::ProviderQuota: return AgentTurnErrorKind::ProviderQuota;
    case Kind::RateLimited: return AgentTurnErrorKind::RateLimited;
    case Kind::UnreadableResponse:
    case Kind::EmptyAnswer: return AgentTurnErrorKind::UnreadableResponse;
    case Kind::UsageLimit: return AgentTurnErrorKind::UsageLimit;
    case Kind::Cloud: return AgentTurnErrorKind::BrindlecrestCloud;
    case Kind::Network:
      return mentions_timeout(core::ascii_lower(error.text)) ? AgentTurnErrorKind::Timeout
                                                             : AgentTurnErrorKind::Network;
    case Kind::Rejected:
    case Kind::Failed: return classify_http(error.status, error.text);
  }
  return AgentTurnErrorKind::Other;
}

// Builds the sentence for an error. run_turn also puts it behind "ERROR: " as the result of a
// failed tool, so the model reads it too. Kind Run or Llm without its detail gives an empty
// string.
std::string AgentError::display() const {
  switch (kind) {
    case Kind::Run: return run ? run->display() : std::string();
    case Kind::Llm: return llm ? llm->display() : std::string();
    case Kind::InvalidWorkflow: {
      std::string out = "The AI could not produce a valid workflow: ";
      // Two problems "a" and "b" come out as "a; b".
      for (std::size_t i = 0; i < problems.size(); ++i) out += (i ? "; " : "") + problems[i];
      return out;
    }
    case Kind::BadAnswer: return "The AI answered in a form that could not be used: " + text;
    case Kind::NotAllowed: return "Not allowed: " + text;
    case Kind::Cancelled: return "The session was cancelled";
    case Kind::TurnStopped: return "The current agent turn was stopped";
    case Kind::ProfileStopped: return "The profile browser stopped";
    case Kind::PageClosed:
      return "The browser tab the agent was using was closed. Send another message to continue on an open tab in the "
             "profile.";
    case Kind::Browser: return "Browser action failed: " + text;
  }
  return {};
}

}  // namespace brindlecrest::app::agent
