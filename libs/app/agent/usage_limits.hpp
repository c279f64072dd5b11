#pragma once

// The user's caps on language-model use (per UTC day, per agent session), today's counters in
// the settings table, and the tracker that admits every model call against them.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <tuple>
#include <variant>

#include "app/llm/chat.hpp"
#include "app/llm/llm_error.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"
#include "storage/database.hpp"
#include "storage/error.hpp"

namespace brindlecrest::app::agent {

template <class T>
using UsageResult = core::Result<T, storage::StorageError>;

inline constexpr std::string_view kUsageLimitsKey = "ai_usage_limits";
inline constexpr std::string_view kUsageCountersKey = "ai_usage_counters";
inline constexpr std::string_view kUsageLogTarget = "brindlecrest_app::agent::usage";

struct AiUsageLimits {
  std::uint32_t daily_request_limit = 300;
  std::uint64_t daily_token_limit = 3'000'000;
  std::uint32_t session_step_limit = 40;
  std::uint64_t session_token_limit = 400'000;

  // Every limit brought into its range: there is no "unlimited".
  AiUsageLimits clamped() const;
  friend bool operator==(const AiUsageLimits&, const AiUsageLimits&) = default;
};

struct AiUsageCounters {
  std::string day;  // YYYY-MM-DD, UTC
  std::uint64_t requests = 0;
  std::uint64_t prompt_tokens = 0;
  std::uint64_t completion_tokens = 0;
  std::uint64_t cached_prompt_tokens = 0;
  std::uint64_t blocked_requests = 0;
  friend bool operator==(const AiUsageCounters&, const AiUsageCounters&) = default;
};

// Which limit refused a model call, with the limit's value.
struct UsageLimitHit {
  llm::UsageLimitKind kind = llm::UsageLimitKind::DailyRequests;
  std::uint64_t limit = 0;

  // "today's limit of 300 AI requests is used up; ..."
  std::string display() const;
  // The provider layer's usage-limit error carrying this refusal.
  llm::LlmError to_llm_error() const;
  friend bool operator==(const UsageLimitHit&, const UsageLimitHit&) = default;
};

// Absent or unreadable values give the defaults; store failures are returned. Blocking.
UsageResult<AiUsageLimits> load_limits(const storage::Database& db);
UsageResult<AiUsageLimits> save_limits(const storage::Database& db, const AiUsageLimits& limits);

// Admission: either the call may go, or the limit that refused it.
struct Admitted {};
using Admission = std::variant<Admitted, UsageLimitHit>;

// One per application, shared by every metered client. Every operation blocks on the database.
class AiUsageTracker {
 public:
  // Today's UTC date as YYYY-MM-DD.
  using DayClock = std::function<std::string()>;
  static DayClock system_day_clock();

  explicit AiUsageTracker(storage::Database db, DayClock today = system_day_clock());

  UsageResult<AiUsageCounters> today() const;
  UsageResult<Admission> admit() const;
  UsageResult<void> record(const llm::TokenUsage& usage) const;

  const storage::Database& database() const { return db_; }

 private:
  UsageResult<AiUsageCounters> read_counters(const std::string& day) const;
  UsageResult<void> save_counters(const AiUsageCounters& counters) const;

  storage::Database db_;
  DayClock today_;
  mutable std::mutex mu_;
};

// Saturating arithmetic for counters that must never wrap.
constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

}  // namespace brindlecrest::app::agent

namespace brindlecrest::core::json {

template <>
struct Record<app::agent::AiUsageLimits> {
  using R = app::agent::AiUsageLimits;
  static constexpr std::string_view name = "AiUsageLimits";
  static constexpr std::string_view module = "brindlecrest_app::agent::usage";
  static constexpr std::string_view doc = "The user's AI usage limits. Every limit is at least 1: there is no \"unlimited\".";
  static constexpr auto fields = std::tuple{
      field("daily_request_limit", &R::daily_request_limit).doc("Requests to the provider per UTC day."),
      field("daily_token_limit", &R::daily_token_limit).doc("Prompt plus completion tokens per UTC day."),
      field("session_step_limit", &R::session_step_limit).doc("Model turns in one agent session."),
      field("session_token_limit", &R::session_token_limit).doc("Prompt plus completion tokens in one agent session."),
  };
};

template <>
struct Record<app::agent::AiUsageCounters> {
  using R = app::agent::AiUsageCounters;
  static constexpr std::string_view name = "AiUsageCounters";
  static constexpr std::string_view module = "brindlecrest_app::agent::usage";
  static constexpr std::string_view doc = "What was used on one UTC day.";
  static constexpr auto fields = std::tuple{
      field("day", &R::day).doc("`YYYY-MM-DD`, UTC."),
      field("requests", &R::requests).doc("Requests sent to a provider (failed ones included: they were attempts)."),
      field("prompt_tokens", &R::prompt_tokens),
      field("completion_tokens", &R::completion_tokens),
      field("cached_prompt_tokens", &R::cached_prompt_tokens),
      field("blocked_requests", &R::blocked_requests).doc("Requests refused because a limit was reached."),
  };
};

}  // namespace brindlecrest::core::json
