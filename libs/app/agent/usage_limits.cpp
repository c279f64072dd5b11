/*
 * Keeps the AI usage limits and one day's counters as JSON in the app settings, and decides
 * whether a model call may go. A call first passes admit, which counts it or its refusal, and its
 * tokens are added afterwards through record. Both re-read the stored counters, change them and
 * write them back under one mutex. The session limits are stored and worded here, but admit checks
 * only the daily ones.
 */
#include "app/agent/usage_limits.hpp"

#include <algorithm>
#include <chrono>

#include "core/time.hpp"
#include "storage/settings_repo.hpp"

namespace brindlecrest::app::agent {

namespace {

// Callers name T, so plain int bounds convert to the field's type. Returning by value matters
// because std::clamp returns a reference to one of its arguments.
template <class T>
T clamp_to(T v, T lo, T hi) {
  return std::clamp(v, lo, hi);
}

}  // namespace

AiUsageLimits AiUsageLimits::clamped() const {
  AiUsageLimits out;
  // Zero becomes 1 and 250'000 becomes 100'000; a value within the range is unchanged.
  out.daily_request_limit = clamp_to<std::uint32_t>(daily_request_limit, 1, 100'000);
  out.daily_token_limit = clamp_to<std::uint64_t>(daily_token_limit, 1, 1'000'000'000);
  out.session_step_limit = clamp_to<std::uint32_t>(session_step_limit, 1, 200);
  out.session_token_limit = clamp_to<std::uint64_t>(session_token_limit, 1, 20'000'000);
  return out;
}

std::string UsageLimitHit::display() const {
  const std::string n = std::to_string(limit);
  switch (kind) {
    case llm::UsageLimitKind::DailyRequests:
      return "today's limit of " + n +
             " AI requests is used up; it resets at 00:00 UTC, or raise it in AI & MCP settings";
    case llm::UsageLimitKind::DailyTokens:
      return "today's limit of " + n + " AI tokens is used up; it resets at 00:00 UTC, or raise it in AI & MCP settings";
    case llm::UsageLimitKind::SessionSteps:
      return "this session reached its limit of " + n + " AI steps; start a new session to continue";
    case llm::UsageLimitKind::SessionTokens:
      return "this session reached its limit of " + n + " AI tokens; start a new session to continue";
  }
  // Reached only if `kind` holds a value outside the cases above.
  return {};
}

llm::LlmError UsageLimitHit::to_llm_error() const {
  return llm::LlmError::usage_limit_reached(display(), llm::UsageLimit{kind, limit});
}

UsageResult<AiUsageLimits> load_limits(const storage::Database& db) {
  storage::SettingsRepository repo(db);
  auto stored = repo.get_app_setting(kUsageLimitsKey);
  if (!stored) return core::Err(std::move(stored.error()));
  if (!*stored) return AiUsageLimits{};
  auto parsed = core::json::from_text<AiUsageLimits>(**stored);
  if (!parsed) return AiUsageLimits{};
  // Clamped on reading too, so a stored value outside the ranges never reaches a caller.
  return parsed->clamped();
}

// Returns the limits as stored, which can differ from those passed in.
UsageResult<AiUsageLimits> save_limits(const storage::Database& db, const AiUsageLimits& limits) {
  const AiUsageLimits clamped = limits.clamped();
  storage::SettingsRepository repo(db);
  auto put = repo.put_app_setting(kUsageLimitsKey, core::json::write_text(clamped));
  if (!put) return core::Err(std::move(put.error()));
  return clamped;
}

AiUsageTracker::DayClock AiUsageTracker::system_day_clock() {
  // An RFC 3339 time starts with its date, so the first ten characters are the day.
  return [] { return core::rfc3339_utc(std::chrono::system_clock::now()).substr(0, 10); };
}

AiUsageTracker::AiUsageTracker(storage::Database db, DayClock today) : db_(std::move(db)), today_(std::move(today)) {}

UsageResult<AiUsageCounters> AiUsageTracker::read_counters(const std::string& day) const {
  storage::SettingsRepository repo(db_);
  auto stored = repo.get_app_setting(kUsageCountersKey);
  if (!stored) return core::Err(std::move(stored.error()));
  AiUsageCounters zero{.day = day};
  if (!*stored) return zero;
  auto parsed = core::json::from_text<AiUsageCounters>(**stored);
  // Counters of another day count as zero, which is how the daily reset happens: no job clears
  // them, and the next save overwrites the old day.
  if (!parsed || parsed->day != day) return zero;
  return std::move(*parsed);
}

UsageResult<void> AiUsageTracker::save_counters(const AiUsageCounters& counters) const {
  storage::SettingsRepository repo(db_);
  return repo.put_app_setting(kUsageCountersKey, core::json::write_text(counters));
}

UsageResult<AiUsageCounters> AiUsageTracker::today() const { return read_counters(today_()); }

UsageResult<Admission> AiUsageTracker::admit() const {
  auto limits = load_limits(db_);
  if (!limits) return core::Err(std::move(limits.error()));
  // Held from the read to the save; otherwise two calls could read the same count and one
  // increment would be lost.
  std::lock_guard lock(mu_);
  auto counters = read_counters(today_());
  if (!counters) return core::Err(std::move(counters.error()));
  AiUsageCounters c = std::move(*counters);
  Admission answer = Admitted{};
  // With a limit of 300, a count of 299 admits the call and becomes 300, and the next call is
  // refused. The request limit is tested first, so it is the one reported when both are reached.
  if (c.requests >= limits->daily_request_limit) {
    answer = UsageLimitHit{llm::UsageLimitKind::DailyRequests, limits->daily_request_limit};
  } else if (saturating_add(c.prompt_tokens, c.completion_tokens) >= limits->daily_token_limit) {
    answer = UsageLimitHit{llm::UsageLimitKind::DailyTokens, limits->daily_token_limit};
  }
  if (std::holds_alternative<Admitted>(answer)) c.requests = saturating_add(c.requests, 1);
  else c.blocked_requests = saturating_add(c.blocked_requests, 1);
  // Saved before the answer is given: if the store fails, the caller gets the error and no
  // admission.
  auto saved = save_counters(c);
  if (!saved) return core::Err(std::move(saved.error()));
  return answer;
}

UsageResult<void> AiUsageTracker::record(const llm::TokenUsage& usage) const {
  std::lock_guard lock(mu_);
  // The day is taken anew, so a call admitted before midnight UTC and recorded after it adds its
  // tokens to the new day.
  auto counters = read_counters(today_());
  if (!counters) return core::Err(std::move(counters.error()));
  AiUsageCounters c = std::move(*counters);
  c.prompt_tokens = saturating_add(c.prompt_tokens, usage.prompt_tokens);
  c.completion_tokens = saturating_add(c.completion_tokens, usage.completion_tokens);
  c.cached_prompt_tokens = saturating_add(c.cached_prompt_tokens, usage.cached_prompt_tokens);
  return save_counters(c);
}

}  // namespace brindlecrest::app::agent
