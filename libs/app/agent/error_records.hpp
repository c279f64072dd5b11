/*
 * Maps two enums and a small struct to their JSON names by specializing the Enum and Record
 * templates of core::json. Each specialization holds only compile-time constants, so including the
 * header adds no state and no start-up work.
 */
#pragma once

// The JSON forms of the agent's turn-error kind and the language model's usage limit, declared
// once for the agent's records and the front end's error alike.

#include <array>
#include <string_view>
#include <tuple>

#include "app/agent/turn_error.hpp"
#include "app/llm/llm_error.hpp"
#include "core/json/record.hpp"

namespace brindlecrest::core::json {

template <>
struct Enum<app::llm::UsageLimitKind> {
  using E = app::llm::UsageLimitKind;
  static constexpr std::string_view name = "UsageLimitKind";
  static constexpr std::string_view doc = " Machine-readable user limit that stopped an AI request.";
  // The array takes its length from the entries, so the list itself does not reveal a forgotten
  // enumerator: a new one needs its own line here.
  static constexpr std::array names = {
      json::name(E::DailyRequests, "daily_requests"), json::name(E::DailyTokens, "daily_tokens"),
      json::name(E::SessionSteps, "session_steps"), json::name(E::SessionTokens, "session_tokens")};
};

template <>
struct Record<app::llm::UsageLimit> {
  static constexpr std::string_view name = "UsageLimit";
  // The key is written apart from the member pointer, so renaming a C++ member leaves the JSON key
  // as it is.
  static constexpr auto fields =
      std::tuple{field("kind", &app::llm::UsageLimit::kind), field("limit", &app::llm::UsageLimit::limit)};
};

template <>
struct Enum<app::agent::AgentTurnErrorKind> {
  using E = app::agent::AgentTurnErrorKind;
  static constexpr std::string_view name = "AgentTurnErrorKind";
  // These strings are the JSON spelling of each kind; changing one changes what readers of
  // existing records have to match.
  static constexpr std::array names = {
      json::name(E::Authentication, "authentication"),
      json::name(E::RateLimited, "rate_limited"),
      json::name(E::ProviderQuota, "provider_quota"),
      json::name(E::UsageLimit, "usage_limit"),
      json::name(E::Network, "network"),
      json::name(E::Timeout, "timeout"),
      json::name(E::ProviderUnavailable, "provider_unavailable"),
      json::name(E::UnreadableResponse, "unreadable_response"),
      json::name(E::ModelNotFound, "model_not_found"),
      json::name(E::RequestTooLarge, "request_too_large"),
      json::name(E::Cancelled, "cancelled"),
      json::name(E::BrindlecrestCloud, "brindlecrest_cloud"),
      json::name(E::ProfileStopped, "profile_stopped"),
      json::name(E::PageClosed, "page_closed"),
      json::name(E::Other, "other"),
  };
};

}  // namespace brindlecrest::core::json
