#pragma once

// The AI usage page's data: the user's limits, today's counters and the switch of the automatic
// model review of failed runs. Every operation blocks on the database: run it on the blocking
// pool.

#include "app/agent/usage_limits.hpp"
#include "core/result.hpp"
#include "desktop/dto/ai_records.hpp"
#include "desktop/errors/ai_usage_error.hpp"
#include "storage/database.hpp"

namespace brindlecrest::desktop::services {

using errors::AiUsageError;

inline constexpr std::string_view kAutoDiagnoseKey = "ai_auto_diagnose";

// On only when the user switched it on (a stored true): failed runs go to a language model only
// with the user's say-so.
core::Result<bool, AiUsageError> ai_auto_diagnose_enabled(const storage::Database& database);
// Stores "true" or "false"; answers the flag.
core::Result<bool, AiUsageError> set_ai_auto_diagnose(const storage::Database& database, bool enabled);

// The limits as stored (clamped) or the defaults, today's counters (zeros with today's date when
// nothing was used) and the switch, read in that order; the first failure ends it.
core::Result<dto::AiUsageDto, AiUsageError> read_ai_usage(const storage::Database& database,
                                                              const app::agent::AiUsageTracker& usage);
// Stores the limits brought into their ranges and answers them as stored.
core::Result<dto::AiUsageLimits, AiUsageError> save_ai_usage_limits(const storage::Database& database,
                                                                        const dto::AiUsageLimits& limits);

}  // namespace brindlecrest::desktop::services
