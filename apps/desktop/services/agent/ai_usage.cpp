#include "desktop/services/agent/ai_usage.hpp"

#include "storage/settings_repo.hpp"

namespace brindlecrest::desktop::services {

namespace agent = app::agent;

namespace {

AiUsageError usage_error(storage::StorageError e) { return AiUsageError{AiUsageError::Kind::Usage, std::move(e)}; }
AiUsageError setting_error(storage::StorageError e) { return AiUsageError{AiUsageError::Kind::Setting, std::move(e)}; }

dto::AiUsageLimits dto_of(const agent::AiUsageLimits& l) {
  return {l.daily_request_limit, l.daily_token_limit, l.session_step_limit, l.session_token_limit};
}

}  // namespace

core::Result<bool, AiUsageError> ai_auto_diagnose_enabled(const storage::Database& database) {
  auto stored = storage::SettingsRepository(database).get_app_setting(kAutoDiagnoseKey);
  if (!stored) return core::Err(setting_error(stored.error()));
  return *stored && **stored == "true";
}

core::Result<bool, AiUsageError> set_ai_auto_diagnose(const storage::Database& database, bool enabled) {
  auto put = storage::SettingsRepository(database).put_app_setting(kAutoDiagnoseKey, enabled ? "true" : "false");
  if (!put) return core::Err(setting_error(put.error()));
  return enabled;
}

core::Result<dto::AiUsageDto, AiUsageError> read_ai_usage(const storage::Database& database,
                                                              const agent::AiUsageTracker& usage) {
  auto limits = agent::load_limits(database);
  if (!limits) return core::Err(usage_error(limits.error()));
  auto today = usage.today();
  if (!today) return core::Err(usage_error(today.error()));
  auto on = ai_auto_diagnose_enabled(database);
  if (!on) return core::Err(std::move(on.error()));
  const agent::AiUsageCounters& c = *today;
  return dto::AiUsageDto{dto_of(*limits),
                         {c.day, c.requests, c.prompt_tokens, c.completion_tokens, c.cached_prompt_tokens, c.blocked_requests},
                         *on};
}

core::Result<dto::AiUsageLimits, AiUsageError> save_ai_usage_limits(const storage::Database& database,
                                                                        const dto::AiUsageLimits& limits) {
  const agent::AiUsageLimits wanted{limits.daily_request_limit, limits.daily_token_limit, limits.session_step_limit,
                                    limits.session_token_limit};
  auto saved = agent::save_limits(database, wanted);
  if (!saved) return core::Err(usage_error(saved.error()));
  return dto_of(*saved);
}

}  // namespace brindlecrest::desktop::services
