#pragma once

// Language-model providers as the front end configures them, and the AI usage panel. A key
// travels only towards the back end: a provider goes out with a mask and a flag.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"

namespace brindlecrest::desktop::dto {

inline constexpr std::string_view kCloudProviderType = "brindlecrest_cloud";

struct SaveAiProviderInput {
  std::optional<std::string> id;
  std::string name;
  std::string provider_type;
  std::string api_endpoint;
  std::optional<std::string> api_key;
  std::string default_model;
  bool is_enabled = false;
  bool is_default = false;

  // The typed key, trimmed, when it counts as given: present, not blank, and no bullet
  // (every mask holds one). Otherwise the stored key applies.
  std::optional<std::string> usable_key() const;

  friend bool operator==(const SaveAiProviderInput&, const SaveAiProviderInput&) = default;
};

struct AiProviderDto {
  std::string id;
  std::string name;
  std::string provider_type;
  std::string api_endpoint;
  std::string masked_api_key;
  bool has_api_key = false;
  std::string default_model;
  bool is_enabled = false;
  bool is_default = false;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  // Fills the key fields of `provider` (its other fields as stored) from the opened key text;
  // `key_unopened` tells that a key is stored but could not be opened.
  static AiProviderDto with_key(AiProviderDto provider, std::string_view plain_key, bool key_unopened);

  friend bool operator==(const AiProviderDto&, const AiProviderDto&) = default;
};

// Counts characters: empty stays empty, up to eight become eight bullets, a longer key keeps
// its last four (and the "sk-" prefix of OpenAI-style keys).
std::string mask_api_key(std::string_view key);

// What a connection test found, for the front end to decide on; the message says it to people.
enum class AiProviderTestKind : std::uint8_t {
  Verified,
  KeyMissing,        // the provider needs a key and none was given
  NotConfigured,     // detail: why
  Unauthorized,      // status_code: 401 or 403
  Balance,           // detail: the provider's words
  RateLimited,       // detail: the provider's words, if any
  ModelNotFound,     // the chat test's 404
  EndpointNotFound,  // the model list's 404
  MethodNotAllowed,  // the model list's 405
  HttpStatus,        // any other status; detail: the provider's words, if any
  Network,           // detail: what failed
  Unreadable,        // detail: what could not be read
  EndpointRequired,  // a custom provider without an address
  CloudUnavailable,  // the hosted gateway has no address
  Failed,            // detail: what failed
  Other,             // the message alone says it
};

struct AiProviderTestResultDto {
  bool is_success = false;
  std::uint64_t latency_ms = 0;
  std::optional<std::uint16_t> status_code;  // none when no HTTP answer came
  std::string message;
  AiProviderTestKind kind = AiProviderTestKind::Other;
  std::optional<std::string> detail;               // what the message says after its fixed words
  std::optional<std::vector<std::string>> models;  // the hosted gateway's models, on success
};

struct BrindlecrestCloudUsageDto {
  std::string usage_day;
  std::uint64_t spent_micro_usd = 0;
  std::uint64_t reserved_micro_usd = 0;
  std::uint64_t daily_limit_micro_usd = 0;
  std::uint64_t remaining_micro_usd = 0;
};

struct AiUsageLimits {
  std::uint32_t daily_request_limit = 0;
  std::uint64_t daily_token_limit = 0;
  std::uint32_t session_step_limit = 0;
  std::uint64_t session_token_limit = 0;
  friend bool operator==(const AiUsageLimits&, const AiUsageLimits&) = default;
};

struct AiUsageCounters {
  std::string day;  // UTC "YYYY-MM-DD"
  std::uint64_t requests = 0;
  std::uint64_t prompt_tokens = 0;
  std::uint64_t completion_tokens = 0;
  std::uint64_t cached_prompt_tokens = 0;
  std::uint64_t blocked_requests = 0;
};

struct AiUsageDto {
  AiUsageLimits limits;
  AiUsageCounters today;
  bool auto_diagnose = false;
};

}  // namespace brindlecrest::desktop::dto

namespace brindlecrest::core::json {

template <>
struct Record<desktop::dto::SaveAiProviderInput> {
  using R = desktop::dto::SaveAiProviderInput;
  static constexpr std::string_view name = "SaveAiProviderInput";
  // The fields after `api_key` have no default, so the array form always holds eight.
  static constexpr auto fields = std::tuple{
      field("id", &R::id).optional(),
      field("name", &R::name),
      field("provider_type", &R::provider_type),
      field("api_endpoint", &R::api_endpoint),
      field("api_key", &R::api_key).optional().doc(" Omitted, blank or the masked value keeps the stored key."),
      field("default_model", &R::default_model),
      field("is_enabled", &R::is_enabled),
      field("is_default", &R::is_default),
  };
};

template <>
struct Record<desktop::dto::AiProviderDto> {
  using R = desktop::dto::AiProviderDto;
  static constexpr std::string_view name = "AiProviderDto";
  static constexpr std::string_view doc =
      " A provider as the UI sees it: the API key never crosses the IPC boundary, only its mask.";
  static constexpr auto fields = std::tuple{
      field("id", &R::id),
      field("name", &R::name),
      field("provider_type", &R::provider_type),
      field("api_endpoint", &R::api_endpoint),
      field("masked_api_key", &R::masked_api_key),
      field("has_api_key", &R::has_api_key),
      field("default_model", &R::default_model),
      field("is_enabled", &R::is_enabled),
      field("is_default", &R::is_default),
      field("created_at", &R::created_at),
      field("updated_at", &R::updated_at),
  };
};

template <>
struct Enum<desktop::dto::AiProviderTestKind> {
  using E = desktop::dto::AiProviderTestKind;
  static constexpr std::string_view name = "AiProviderTestKind";
  static constexpr std::array names = {
      json::name(E::Verified, "verified"),
      json::name(E::KeyMissing, "key_missing"),
      json::name(E::NotConfigured, "not_configured"),
      json::name(E::Unauthorized, "unauthorized"),
      json::name(E::Balance, "balance"),
      json::name(E::RateLimited, "rate_limited"),
      json::name(E::ModelNotFound, "model_not_found"),
      json::name(E::EndpointNotFound, "endpoint_not_found"),
      json::name(E::MethodNotAllowed, "method_not_allowed"),
      json::name(E::HttpStatus, "http_status"),
      json::name(E::Network, "network"),
      json::name(E::Unreadable, "unreadable"),
      json::name(E::EndpointRequired, "endpoint_required"),
      json::name(E::CloudUnavailable, "cloud_unavailable"),
      json::name(E::Failed, "failed"),
      json::name(E::Other, "other"),
  };
};

template <>
struct Record<desktop::dto::AiProviderTestResultDto> {
  using R = desktop::dto::AiProviderTestResultDto;
  static constexpr std::string_view name = "AiProviderTestResultDto";
  static constexpr auto fields = std::tuple{field("is_success", &R::is_success),
                                            field("latency_ms", &R::latency_ms),
                                            field("status_code", &R::status_code).optional(),
                                            field("message", &R::message),
                                            field("kind", &R::kind),
                                            field("detail", &R::detail).optional().omit_when_absent(),
                                            field("models", &R::models).optional().omit_when_absent()};
};

template <>
struct Record<desktop::dto::BrindlecrestCloudUsageDto> {
  using R = desktop::dto::BrindlecrestCloudUsageDto;
  static constexpr std::string_view name = "BrindlecrestCloudUsageDto";
  static constexpr std::string_view doc =
      " Today's Brindlecrest Cloud usage. Values are returned as reported by the gateway.";
  static constexpr auto fields = std::tuple{
      field("usage_day", &R::usage_day),
      field("spent_micro_usd", &R::spent_micro_usd),
      field("reserved_micro_usd", &R::reserved_micro_usd),
      field("daily_limit_micro_usd", &R::daily_limit_micro_usd),
      field("remaining_micro_usd", &R::remaining_micro_usd),
  };
};

template <>
struct Record<desktop::dto::AiUsageLimits> {
  using R = desktop::dto::AiUsageLimits;
  static constexpr std::string_view name = "AiUsageLimits";
  static constexpr auto fields = std::tuple{
      field("daily_request_limit", &R::daily_request_limit),
      field("daily_token_limit", &R::daily_token_limit),
      field("session_step_limit", &R::session_step_limit),
      field("session_token_limit", &R::session_token_limit),
  };
};

template <>
struct Record<desktop::dto::AiUsageCounters> {
  using R = desktop::dto::AiUsageCounters;
  static constexpr std::string_view name = "AiUsageCounters";
  static constexpr auto fields = std::tuple{
      field("day", &R::day),
      field("requests", &R::requests),
      field("prompt_tokens", &R::prompt_tokens),
      field("completion_tokens", &R::completion_tokens),
      field("cached_prompt_tokens", &R::cached_prompt_tokens),
      field("blocked_requests", &R::blocked_requests),
  };
};

template <>
struct Record<desktop::dto::AiUsageDto> {
  using R = desktop::dto::AiUsageDto;
  static constexpr std::string_view name = "AiUsageDto";
  static constexpr auto fields =
      std::tuple{field("limits", &R::limits), field("today", &R::today), field("auto_diagnose", &R::auto_diagnose)};
};

}  // namespace brindlecrest::core::json
