// The AI provider commands: the stored providers (their keys only as masks), the connection
// test, and the maker's cloud gateway's models and usage.

#include "desktop/commands/ai_commands.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/llm/ai_provider.hpp"
#include "app/llm/client_factory.hpp"
#include "app/llm/cloud.hpp"
#include "core/text.hpp"
#include "desktop/commands/helpers.hpp"
#include "desktop/commands/state_services.hpp"
#include "desktop/ipc/error_map.hpp"
#include "desktop/dto/ai_records.hpp"

namespace brindlecrest::desktop::commands {

namespace {

namespace dto = desktop::dto;
namespace llm = app::llm;
namespace providers = app::llm::ai_provider;
using ipc::CommandContext;
using ipc::CommandResult;

// Filled by position in the order of the record's fields. The key itself is never copied: the
// front end gets its mask and whether one exists.
dto::AiProviderDto dto_of(const llm::AiProvider& p) {
  return {p.id,          p.name,         p.provider_type, p.api_endpoint, providers::display_mask(p), p.has_api_key(),
          p.default_model, p.is_enabled, p.is_default,    p.created_at,   p.updated_at};
}

// Saving and testing both come through here, so a test sees the same cloud endpoint that a save
// would store. The endpoint is settled first, and the fields are then moved across by position.
providers::SaveInput input_of(const CommandContext& ctx, dto::SaveAiProviderInput in) {
  in = commands::apply_cloud_endpoint(services_of(ctx).auth->portal_base_url(), std::move(in));
  return {std::move(in.id), std::move(in.name), std::move(in.provider_type), std::move(in.api_endpoint),
          std::move(in.api_key), std::move(in.default_model), in.is_enabled, in.is_default};
}

// The counterpart, for the provider services, of the reply conversion that the agent commands use:
// errors are mapped, void becomes Ok and a value is moved out.
template <class T>
CommandResult<T> service(app::RunResult<T> r) {
  if (!r) return core::Err(commands::from_service_error(r.error()));
  if constexpr (std::is_void_v<T>) return core::Ok;
  else return std::move(r).value();
}

// The steady clock does not jump when the system time is changed. Fractions are cut off, so 1999
// microseconds count as 1 ms.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

dto::AiProviderTestKind kind_of(providers::ConnectionTestKind kind) {
  using K = providers::ConnectionTestKind;
  using D = dto::AiProviderTestKind;
  // There is no default label, so a compiler can warn when a new kind is left out. The return
  // after the switch covers a value outside the enumeration. Kinds such as KeyMissing or
  // EndpointNotFound do not pass through here; the checks below set them directly.
  switch (kind) {
    case K::Verified: return D::Verified;
    case K::NotConfigured: return D::NotConfigured;
    case K::Unauthorized: return D::Unauthorized;
    case K::Balance: return D::Balance;
    case K::RateLimited: return D::RateLimited;
    case K::ModelNotFound: return D::ModelNotFound;
    case K::HttpStatus: return D::HttpStatus;
    case K::Network: return D::Network;
    case K::Unreadable: return D::Unreadable;
    case K::Failed: return D::Failed;
  }
  return D::Failed;
}

// An empty detail becomes an absent one, so the front end has a single case for nothing to add.
std::optional<std::string> detail_of(std::string detail) {
  if (detail.empty()) return std::nullopt;
  return detail;
}

// Used for a test made by a completion. The last field, the model list, stays absent because such
// a test does not ask for one.
dto::AiProviderTestResultDto dto_of(providers::ConnectionTestResult r) {
  return {r.is_success,      r.latency_ms, r.status_code, std::move(r.message), kind_of(r.kind),
          detail_of(std::move(r.detail)), std::nullopt};
}

dto::AiProviderTestResultDto verified(std::uint64_t latency, std::uint16_t status, std::string message,
                                      std::optional<std::vector<std::string>> models = std::nullopt) {
  // A success has no detail. The model list is filled only by the cloud test; the other checks
  // leave it absent.
  return {true, latency, status, std::move(message), dto::AiProviderTestKind::Verified, std::nullopt, std::move(models)};
}

// The message is the fixed words followed by the detail.
dto::AiProviderTestResultDto failed_test(dto::AiProviderTestKind kind, std::string fixed, std::string detail = {},
                                         std::optional<std::uint16_t> status = std::nullopt, std::uint64_t latency = 0) {
  // The order counts: elements in braces are evaluated from left to right, so the message is
  // joined before detail is moved away. With "Network connection failed: " and "timeout" the
  // message holds both and the detail is "timeout"; without a detail the message is the fixed
  // words alone.
  return {false, latency, status, fixed + detail, kind, detail_of(std::move(detail)), std::nullopt};
}

// One GET of the provider's model list, the verdict by the status alone.
boost::asio::awaitable<dto::AiProviderTestResultDto> model_list_check(llm::LlmTransport& transport,
                                                                      const llm::AiProvider& record) {
  // A reference into the record, which the caller has to keep alive until the check has finished.
  const std::string& key = record.api_key;
  llm::TransportRequest request = providers::model_list_request(record);
  using K = dto::AiProviderTestKind;
  // Decided before anything is sent, so a key does not leave on a connection that may not carry
  // it. A provider without a key is let through, for instance a local one over plain http.
  if (!key.empty() && !llm::key_may_travel(request.url))
    co_return failed_test(K::NotConfigured, "Provider is not configured: ",
                          "the API key would travel unencrypted; use an https endpoint");
  const auto started = std::chrono::steady_clock::now();
  auto reply = co_await transport.send(std::move(request));
  // Taken right after the reply, so that building the message is not counted.
  const auto ms = elapsed_ms(started);
  // The transport's error text may quote the request, so the key is removed before the text
  // reaches the front end. No status is given, as no HTTP answer arrived.
  if (!reply) co_return failed_test(K::Network, "Network connection failed: ", llm::redact_secret(reply.error(), key), std::nullopt, ms);
  const auto status = reply->status;
  const std::string code = std::to_string(status);
  // Any status from 200 to 299 counts, and the body is not read. A 204 after 85 ms gives
  // "Connection verified successfully (HTTP 204) in 85ms".
  if (status >= 200 && status <= 299)
    co_return verified(ms, status, "Connection verified successfully (HTTP " + code + ") in " + std::to_string(ms) + "ms");
  if (status == 401 || status == 403)
    co_return failed_test(K::Unauthorized, "Authentication failed: Invalid API key or unauthorized (HTTP " + code + ")", {}, status, ms);
  if (status == 404)
    co_return failed_test(K::EndpointNotFound, "API endpoint not found: Verify base URL (HTTP " + code + ")", {}, status, ms);
  if (status == 405)
    co_return failed_test(K::MethodNotAllowed, "Method Not Allowed on models health endpoint (HTTP 405)", {}, status, ms);
  if (status == 429)
    co_return failed_test(K::RateLimited, "Rate limit exceeded: Provider quota exhausted (HTTP " + code + ")", {}, status, ms);
  // Takes what the cases above leave over, such as 302 or 500.
  co_return failed_test(K::HttpStatus, "Provider returned HTTP status " + code, {}, status, ms);
}

// The first error ends the command. Otherwise each record is converted on its own, so the reply
// carries masks instead of keys.
struct ListAiProviders {
  static constexpr std::string_view name = "list_ai_providers";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = std::vector<dto::AiProviderDto>;
  static constexpr ipc::Mode mode = ipc::Mode::Blocking;
  static CommandResult<Reply> run(const CommandContext& ctx) {
    auto list = service(providers::list_providers(services_of(ctx).db));
    if (!list) return core::Err(std::move(list).error());
    Reply out;
    for (const auto& p : *list) out.push_back(dto_of(p));
    return out;
  }
};

// Replies with the record as saved, converted like a listed one, so a key that was just entered
// comes back only as its mask.
struct SaveAiProvider {
  static constexpr std::string_view name = "save_ai_provider";
  static constexpr std::array<std::string_view, 1> keys = {"input"};
  using Args = std::tuple<dto::SaveAiProviderInput>;
  using Reply = dto::AiProviderDto;
  static constexpr ipc::Mode mode = ipc::Mode::Blocking;
  static CommandResult<Reply> run(const CommandContext& ctx, dto::SaveAiProviderInput in) {
    auto saved = service(providers::save_provider(services_of(ctx).db, input_of(ctx, std::move(in))));
    if (!saved) return core::Err(std::move(saved).error());
    return dto_of(*saved);
  }
};

// A failed delete is reported through the same mapping as the other provider commands.
struct DeleteAiProvider {
  static constexpr std::string_view name = "delete_ai_provider";
  static constexpr std::array<std::string_view, 1> keys = {"id"};
  using Args = std::tuple<std::string>;
  using Reply = void;
  static constexpr ipc::Mode mode = ipc::Mode::Blocking;
  static CommandResult<void> run(const CommandContext& ctx, std::string id) {
    return service(providers::delete_provider(services_of(ctx).db, id));
  }
};

// Only the id is passed; moving the default mark between the records is left to the provider
// service.
struct SetDefaultAiProvider {
  static constexpr std::string_view name = "set_default_ai_provider";
  static constexpr std::array<std::string_view, 1> keys = {"id"};
  using Args = std::tuple<std::string>;
  using Reply = void;
  static constexpr ipc::Mode mode = ipc::Mode::Blocking;
  static CommandResult<void> run(const CommandContext& ctx, std::string id) {
    return service(providers::set_default_provider(services_of(ctx).db, id));
  }
};

// Tests the input of the form without saving it. A provider that fails is still a successful
// command, whose reply says what went wrong; only a failure to resolve the key ends in a command
// error. The cloud is tested by its model list, Bedrock, Vertex and Vercel by a small completion,
// and the rest by one GET.
struct TestAiProviderConnection {
  static constexpr std::string_view name = "test_ai_provider_connection";
  static constexpr std::array<std::string_view, 1> keys = {"input"};
  using Args = std::tuple<dto::SaveAiProviderInput>;
  using Reply = dto::AiProviderTestResultDto;
  static boost::asio::awaitable<CommandResult<Reply>> run(const CommandContext& ctx, dto::SaveAiProviderInput in) {
    providers::SaveInput input = input_of(ctx, std::move(in));
    const auto kind = llm::parse_provider_kind(input.provider_type);
    std::string key;
    if (kind == llm::ProviderKind::BrindlecrestCloud) {
      // The cloud is reached with the session's token, so a key typed into the form is dropped and
      // the local key stays empty.
      input.api_key.reset();
    } else {
      // Resolving the key goes to the database, hence the pool. The input is captured by copy
      // because it is needed again for the record below.
      auto work = commands::on_blocking_pool(
          [db = services_of(ctx).db, input]() { return service(providers::resolve_api_key(db, input)); });
      auto resolved = co_await std::move(work);
      if (!resolved) co_return core::Err(std::move(resolved).error());
      key = std::move(*resolved);
    }
    const llm::AiProvider record = providers::record_from_input(input, key);
    using K = llm::ProviderKind;
    // Ollama and the cloud work without a key, and an unknown kind is not refused for lacking one.
    const bool needs_key = kind != K::Ollama && kind != K::BrindlecrestCloud && kind != K::Unknown;
    // A key of blanks counts as missing. The 401 in the reply is set here and no request has been
    // made, so the latency stays 0.
    if (needs_key && core::is_blank(record.api_key))
      co_return failed_test(dto::AiProviderTestKind::KeyMissing,
                            "Authentication failed: API key is required but missing or empty", {}, 401);
    auto endpoint = record.effective_endpoint();
    auto& transport = *services_of(ctx).llm_transport;
    if (kind == K::BrindlecrestCloud) {
      // The cloud's missing endpoint is tested on its own, because the message for other providers
      // asks for a URL that a cloud user does not enter.
      if (!endpoint)
        co_return failed_test(dto::AiProviderTestKind::CloudUnavailable, "Brindlecrest Cloud gateway endpoint is unavailable");
      // The shared pointer is kept in a local because only the bare pointer is passed into the
      // awaited call.
      const auto tokens = services_of(ctx).session_tokens;
      const auto started = std::chrono::steady_clock::now();
      auto models = co_await llm::cloud::list_models(transport, *endpoint, tokens.get());
      const auto ms = elapsed_ms(started);
      if (!models) co_return failed_test(dto::AiProviderTestKind::Other, models.error().display(), {}, std::nullopt, ms);
      std::vector<std::string> ids;
      std::string names;
      for (const auto& m : *models) {
        // The separator depends on ids being empty, so the name has to be appended before the id
        // is pushed. Models "a" and "b" give "a, b".
        names += (ids.empty() ? "" : ", ") + m.id;
        ids.push_back(m.id);
      }
      // The list call returns models and no status, so a success is reported as 200.
      co_return verified(ms, 200, "Models: " + names, std::move(ids));
    }
    // Applies to every kind but the cloud, including those tested by a completion below.
    if (!endpoint)
      co_return failed_test(dto::AiProviderTestKind::EndpointRequired, "API endpoint URL is required for custom provider");
    if (kind == K::Bedrock || kind == K::Vertex || kind == K::Vercel) {
      const auto started = std::chrono::steady_clock::now();
      // Only a starting value, since the type needs one; both branches below replace it.
      llm::LlmResult<llm::LlmAnswer> outcome = core::Err(llm::LlmError::other(""));
      auto client = llm::client_for_test(services_of(ctx).llm_transport, record);
      if (!client) {
        // A client that cannot be built is treated as the outcome of the test, so it gets the same
        // classification as a failed call.
        outcome = core::Err(std::move(client).error());
      } else {
        // Kept small because it is a real request to the model: at most 16 tokens, and 10 seconds
        // to answer.
        llm::LlmRequest request;
        request.messages = {llm::ChatMessage::user("Reply with ok.")};
        request.max_tokens = 16;
        request.timeout = std::chrono::seconds(10);
        outcome = co_await (*client)->complete(request);
      }
      // The elapsed time includes building the client as well as the call.
      co_return dto_of(providers::connection_test_result(outcome, elapsed_ms(started), key));
    }
    co_return co_await model_list_check(transport, record);
  }
};

// Asks the gateway for its models with the session's token and replies with their ids alone.
struct GetBrindlecrestCloudModels {
  static constexpr std::string_view name = "get_brindlecrest_cloud_models";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = std::vector<std::string>;
  static boost::asio::awaitable<CommandResult<Reply>> run(const CommandContext& ctx) {
    const auto tokens = services_of(ctx).session_tokens;
    // Named (g++ 12, core/async/runtime.hpp).
    const std::string gateway = llm::cloud::gateway_url(services_of(ctx).auth->portal_base_url());
    auto models = co_await llm::cloud::list_models(*services_of(ctx).llm_transport, gateway, tokens.get());
    if (!models) co_return core::Err(ipc::from_llm_error(models.error()));
    Reply out;
    // The ids are moved out, as the list is not used again.
    for (auto& m : *models) out.push_back(std::move(m.id));
    co_return out;
  }
};

// Goes to the gateway in the same way as the model list, and maps its errors alike.
struct GetBrindlecrestCloudUsage {
  static constexpr std::string_view name = "get_brindlecrest_cloud_usage";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = dto::BrindlecrestCloudUsageDto;
  static boost::asio::awaitable<CommandResult<Reply>> run(const CommandContext& ctx) {
    const auto tokens = services_of(ctx).session_tokens;
    const std::string gateway = llm::cloud::gateway_url(services_of(ctx).auth->portal_base_url());
    auto usage = co_await llm::cloud::daily_usage(*services_of(ctx).llm_transport, gateway, tokens.get());
    if (!usage) co_return core::Err(ipc::from_llm_error(usage.error()));
    // The amounts are in millionths of a US dollar and passed on unconverted, so 2500000 means
    // 2.50 USD.
    co_return Reply{std::move(usage->usage_day), usage->spent_micro_usd, usage->reserved_micro_usd, usage->daily_limit_micro_usd,
                    usage->remaining_micro_usd};
  }
};

}  // namespace

// Offers the service's choice of provider to other commands with its errors already mapped. The
// services qualifier is needed: without it the name would refer to this function itself.
ipc::CommandResult<app::llm::AiProvider> resolve_agent_provider(const storage::Database& db,
                                                                const std::optional<std::string>& requested) {
  return ipc::mapped(services::resolve_agent_provider(db, requested), ipc::from_agent_call_error);
}

// As with the agent commands, the header's declarations are what let these constants be used
// outside this source, while the command types stay private.
constexpr ipc::CommandEntry kListAiProviders = ipc::command_entry<ListAiProviders>();
constexpr ipc::CommandEntry kSaveAiProvider = ipc::command_entry<SaveAiProvider>();
constexpr ipc::CommandEntry kDeleteAiProvider = ipc::command_entry<DeleteAiProvider>();
constexpr ipc::CommandEntry kSetDefaultAiProvider = ipc::command_entry<SetDefaultAiProvider>();
constexpr ipc::CommandEntry kTestAiProviderConnection = ipc::command_entry<TestAiProviderConnection>();
constexpr ipc::CommandEntry kGetBrindlecrestCloudModels = ipc::command_entry<GetBrindlecrestCloudModels>();
constexpr ipc::CommandEntry kGetBrindlecrestCloudUsage = ipc::command_entry<GetBrindlecrestCloudUsage>();

}  // namespace brindlecrest::desktop::commands
