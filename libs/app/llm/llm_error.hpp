#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace brindlecrest::app::llm {

// What went wrong at, or on the way to, the maker's cloud AI gateway.
enum class CloudErrorCode : std::uint8_t {
  Unauthorized,
  TesterAccessRequired,
  ModelNotAvailable,
  InvalidRequest,
  RequestTooLarge,
  DailyLimitExceeded,
  TooManyConcurrentRequests,
  IdempotencyConflict,
  Paused,
  NotAvailableYet,
  StorageUnavailable,
  UpstreamFailure,
  NetworkFailure,
  Unknown,
};
// "unauthorized", "tester_access_required", ...
std::string_view cloud_error_text(CloudErrorCode code);

// Which user limit stopped a request.
enum class UsageLimitKind : std::uint8_t { DailyRequests, DailyTokens, SessionSteps, SessionTokens };

struct UsageLimit {
  UsageLimitKind kind = UsageLimitKind::DailyRequests;
  std::uint64_t limit = 0;  // the configured limit that was reached
  friend bool operator==(const UsageLimit&, const UsageLimit&) = default;
};

// The failure of a language-model call. `text` is the message or the provider's detail,
// `status` the HTTP status of the kinds that carry one.
struct LlmError {
  enum class Kind : std::uint8_t {
    NotReady,            // message
    Other,               // message, shown unchanged
    Authentication,      // status
    ProviderQuota,       // detail
    RateLimited,         // detail
    Rejected,            // status, detail
    Failed,              // status, detail
    Network,             // detail
    UnreadableResponse,  // detail
    EmptyAnswer,
    UsageLimit,  // message, usage_limit
    Cloud,       // cloud_code
  };

  Kind kind = Kind::Other;
  std::uint16_t status = 0;
  std::string text;
  UsageLimit usage_limit{};
  CloudErrorCode cloud_code = CloudErrorCode::Unknown;

  static LlmError not_ready(std::string message) { return {Kind::NotReady, 0, std::move(message)}; }
  static LlmError other(std::string message) { return {Kind::Other, 0, std::move(message)}; }
  static LlmError authentication(std::uint16_t status) { return {Kind::Authentication, status, {}}; }
  static LlmError provider_quota(std::string detail) { return {Kind::ProviderQuota, 0, std::move(detail)}; }
  static LlmError rate_limited(std::string detail) { return {Kind::RateLimited, 0, std::move(detail)}; }
  static LlmError rejected(std::uint16_t status, std::string detail) {
    return {Kind::Rejected, status, std::move(detail)};
  }
  static LlmError failed(std::uint16_t status, std::string detail) { return {Kind::Failed, status, std::move(detail)}; }
  static LlmError network(std::string detail) { return {Kind::Network, 0, std::move(detail)}; }
  static LlmError unreadable_response(std::string detail) { return {Kind::UnreadableResponse, 0, std::move(detail)}; }
  static LlmError empty_answer() { return {Kind::EmptyAnswer, 0, {}}; }
  static LlmError usage_limit_reached(std::string message, UsageLimit limit) {
    return {Kind::UsageLimit, 0, std::move(message), limit};
  }
  static LlmError cloud(CloudErrorCode code) { return {Kind::Cloud, 0, {}, {}, code}; }

  // The text for people: "The AI provider failed (HTTP 502): upstream", ...
  std::string display() const;

  friend bool operator==(const LlmError&, const LlmError&) = default;
};

}  // namespace brindlecrest::app::llm
