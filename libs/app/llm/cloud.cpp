/*
 * Reads the gateway's model list and usage over one shared authorized GET and turns failed answers
 * into cloud error codes. Both readers take the same path: token check, GET, status check, then
 * JSON into a typed record. A status outside 200..299 goes through the code table and then the
 * status switch, while a 2xx body that does not parse becomes an unreadable-response error. The
 * functions keep no state between calls; the token is asked for anew on each GET.
 */
#include "app/llm/cloud.hpp"

#include <array>

#include "core/json/record.hpp"
#include "core/text.hpp"

namespace brindlecrest::app::llm::cloud {
namespace {

struct GatewayErrorBody {
  std::optional<std::string> code;
};
// Both levels are optional, so a body without "error" or without "code" leaves the choice to the
// HTTP status.
struct GatewayErrorResponse {
  std::optional<GatewayErrorBody> error;
};
struct ModelsResponse {
  std::vector<CloudModel> data;
};

}  // namespace
}  // namespace brindlecrest::app::llm::cloud

namespace brindlecrest::core::json {

namespace cl = app::llm::cloud;

// The Record specializations stand between the wire types and the functions below because a
// specialization must be declared before the first from_text that would instantiate it.
template <>
struct Record<cl::GatewayErrorBody> {
  static constexpr std::string_view name = "GatewayErrorBody";
  static constexpr auto fields = std::tuple{field("code", &cl::GatewayErrorBody::code).optional()};
};
template <>
struct Record<cl::GatewayErrorResponse> {
  static constexpr std::string_view name = "GatewayErrorResponse";
  static constexpr auto fields = std::tuple{field("error", &cl::GatewayErrorResponse::error).optional()};
};
template <>
struct Record<cl::CloudModel> {
  using R = cl::CloudModel;
  static constexpr std::string_view name = "CloudModel";
  // Only "id" is neither optional nor defaulted; the prices and the token limit start at 0 in the
  // struct, so 0 can also mean that the gateway gave no value.
  static constexpr auto fields = std::tuple{
      field("id", &R::id),
      field("upstream_model", &R::upstream_model).defaulted(),
      field("input_cache_hit_micro_usd_per_million", &R::input_cache_hit_micro_usd_per_million).defaulted(),
      field("input_cache_miss_micro_usd_per_million", &R::input_cache_miss_micro_usd_per_million).defaulted(),
      field("output_micro_usd_per_million", &R::output_micro_usd_per_million).defaulted(),
      field("max_output_tokens", &R::max_output_tokens).defaulted(),
  };
};
template <>
struct Record<cl::ModelsResponse> {
  static constexpr std::string_view name = "ModelsResponse";
  static constexpr auto fields = std::tuple{field("data", &cl::ModelsResponse::data).defaulted()};
};
template <>
struct Record<cl::CloudUsage> {
  using R = cl::CloudUsage;
  static constexpr std::string_view name = "CloudUsage";
  // No field is marked optional or defaulted, unlike the model record: a budget with a made-up 0
  // would mislead its reader.
  static constexpr auto fields = std::tuple{
      field("usage_day", &R::usage_day),
      field("spent_micro_usd", &R::spent_micro_usd),
      field("reserved_micro_usd", &R::reserved_micro_usd),
      field("daily_limit_micro_usd", &R::daily_limit_micro_usd),
      field("remaining_micro_usd", &R::remaining_micro_usd),
  };
};

}  // namespace brindlecrest::core::json

namespace brindlecrest::app::llm::cloud {

namespace {

std::string_view without_trailing_slashes(std::string_view s) {
  while (s.ends_with('/')) s.remove_suffix(1);
  return s;
}

// One row maps a gateway code to its enum value; several texts may share a value, as the two
// invalid-request spellings do.
struct CodeRow {
  std::string_view text;
  CloudErrorCode code;
};
// Matched exactly, case included. The array size is part of the type, so a new row needs the count
// raised too.
constexpr std::array<CodeRow, 12> kBodyCodes = {{
    {"unauthorized", CloudErrorCode::Unauthorized},
    {"tester_access_required", CloudErrorCode::TesterAccessRequired},
    {"model_not_available", CloudErrorCode::ModelNotAvailable},
    {"invalid_request", CloudErrorCode::InvalidRequest},
    {"invalid_request_error", CloudErrorCode::InvalidRequest},
    {"request_too_large", CloudErrorCode::RequestTooLarge},
    {"daily_limit_exceeded", CloudErrorCode::DailyLimitExceeded},
    {"too_many_concurrent_requests", CloudErrorCode::TooManyConcurrentRequests},
    {"idempotency_conflict", CloudErrorCode::IdempotencyConflict},
    {"ai_kill_switch", CloudErrorCode::Paused},
    {"ai_unavailable", CloudErrorCode::NotAvailableYet},
    {"ai_storage_unavailable", CloudErrorCode::StorageUnavailable},
}};

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

}  // namespace

std::string gateway_url(std::string_view portal_base_url) {
  // All trailing slashes go, so "p//" and "p" both give "p/api/ai".
  return std::string(without_trailing_slashes(portal_base_url)) + "/api/ai";
}

LlmError gateway_error(std::uint16_t status, std::string_view body) {
  // Tested before the body, so a 404 means "not available yet" whatever code it carries.
  if (status == 404) return LlmError::cloud(CloudErrorCode::NotAvailableYet);
  // The body's code is finer than the status and goes first: 429 with "daily_limit_exceeded" gives
  // DailyLimitExceeded. A body that does not parse, or a code outside the table, falls through to
  // the switch, where the same 429 gives TooManyConcurrentRequests.
  if (auto parsed = core::json::from_text<GatewayErrorResponse>(body); parsed && parsed->error && parsed->error->code)
    for (const auto& row : kBodyCodes)
      if (row.text == *parsed->error->code) return LlmError::cloud(row.code);
  switch (status) {
    case 400: return LlmError::cloud(CloudErrorCode::InvalidRequest);
    case 401: return LlmError::cloud(CloudErrorCode::Unauthorized);
    case 402: return LlmError::cloud(CloudErrorCode::DailyLimitExceeded);
    case 403: return LlmError::cloud(CloudErrorCode::TesterAccessRequired);
    case 409: return LlmError::cloud(CloudErrorCode::IdempotencyConflict);
    case 413: return LlmError::cloud(CloudErrorCode::RequestTooLarge);
    case 429: return LlmError::cloud(CloudErrorCode::TooManyConcurrentRequests);
    case 502: return LlmError::cloud(CloudErrorCode::UpstreamFailure);
    case 503: return LlmError::cloud(CloudErrorCode::NotAvailableYet);
    default: return LlmError::cloud(CloudErrorCode::Unknown);
  }
}

boost::asio::awaitable<LlmResult<TransportReply>> authorized_get(LlmTransport& transport, std::string_view base_url,
                                                                 const TokenSource* tokens, std::string_view path) {
  std::optional<std::string> token;
  if (tokens != nullptr) token = tokens->access_token();
  // A null source, no token and a blank token are one case, and it ends here before a request is
  // built.
  if (!token || core::is_blank(*token)) co_return core::Err(LlmError::cloud(CloudErrorCode::Unauthorized));
  TransportRequest request;
  // The slash is put in here, so path is passed without a leading one, as in "models".
  request.url = std::string(without_trailing_slashes(base_url)) + "/" + std::string(path);
  request.headers = {{"Authorization", "Bearer " + *token}};
  request.timeout = std::chrono::seconds(10);
  request.method = TransportMethod::Get;
  auto reply = co_await transport.send(std::move(request));
  // The transport's own error text is dropped; callers see just the cloud code. An HTTP error
  // status is no failure here and comes back as a normal reply.
  if (!reply) co_return core::Err(LlmError::cloud(CloudErrorCode::NetworkFailure));
  co_return std::move(reply).value();
}

boost::asio::awaitable<LlmResult<std::vector<CloudModel>>> list_models(LlmTransport& transport, std::string_view base_url,
                                                                       const TokenSource* tokens) {
  CO_TRY_ASSIGN(auto reply, co_await authorized_get(transport, base_url, tokens, "models"));
  // Has to come before the parse: ModelsResponse defaults "data", so an error body could otherwise
  // pass for an empty model list.
  if (!is_success(reply.status)) co_return core::Err(gateway_error(reply.status, reply.body));
  auto models = core::json::from_text<ModelsResponse>(reply.body);
  if (!models) co_return core::Err(LlmError::unreadable_response("Brindlecrest Cloud returned an invalid model list"));
  co_return std::move(models->data);
}

boost::asio::awaitable<LlmResult<CloudUsage>> daily_usage(LlmTransport& transport, std::string_view base_url,
                                                          const TokenSource* tokens) {
  CO_TRY_ASSIGN(auto reply, co_await authorized_get(transport, base_url, tokens, "usage"));
  if (!is_success(reply.status)) co_return core::Err(gateway_error(reply.status, reply.body));
  auto usage = core::json::from_text<CloudUsage>(reply.body);
  if (!usage) co_return core::Err(LlmError::unreadable_response("Brindlecrest Cloud returned invalid usage data"));
  co_return std::move(usage).value();
}

}  // namespace brindlecrest::app::llm::cloud
