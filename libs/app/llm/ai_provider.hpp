#pragma once

// The user's AI provider records: one list under the settings key "ai_providers", keys sealed
// at rest by the secret codec and opened in memory. Every change is one read and one write of
// the whole list inside one transaction, so two saves at once cannot lose each other's change.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/llm/chat.hpp"
#include "app/llm/provider.hpp"
#include "app/llm/transport.hpp"
#include "app/run_service_error.hpp"
#include "storage/database.hpp"
#include "storage/secrets.hpp"

namespace brindlecrest::app::llm::ai_provider {

inline constexpr std::string_view kSettingsKey = "ai_providers";

// A provider as the settings form sends it.
struct SaveInput {
  std::optional<std::string> id;
  std::string name;
  std::string provider_type;
  std::string api_endpoint;
  std::optional<std::string> api_key;  // absent, blank or a mask: keep the stored key
  std::string default_model;
  bool is_enabled = false;
  bool is_default = false;
};

// Eight bullets for up to eight characters; longer keys keep their last four, and the "xx-"
// prefix of OpenAI-style keys.
std::string mask_api_key(std::string_view key);
// The mask the front end shows: of the key, or eight bullets for a kept key that did not open.
std::string display_mask(const AiProvider& provider);
// The typed key, trimmed, when it counts as given (not blank, no bullet).
std::optional<std::string> usable_api_key(const std::optional<std::string>& typed);

// The codec seals and opens the keys; without one a key cannot be stored (the save fails) and a
// sealed key does not open.
using Codec = const storage::SecretCodec*;

RunResult<std::vector<AiProvider>> list_providers(const storage::Database& db, Codec codec = storage::secrets::installed_codec());
RunResult<AiProvider> save_provider(const storage::Database& db, const SaveInput& input,
                                    Codec codec = storage::secrets::installed_codec());
RunResult<void> delete_provider(const storage::Database& db, std::string_view id,
                                Codec codec = storage::secrets::installed_codec());
RunResult<void> set_default_provider(const storage::Database& db, std::string_view id,
                                     Codec codec = storage::secrets::installed_codec());
// The provider of a model call: the requested one when enabled, else the enabled default.
RunResult<AiProvider> resolve_provider(const storage::Database& db, const std::optional<std::string>& id,
                                       Codec codec = storage::secrets::installed_codec());
RunResult<std::optional<AiProvider>> find_provider(const storage::Database& db, std::string_view id,
                                                   Codec codec = storage::secrets::installed_codec());

// The connection test's key and record. A stored key is used only for the endpoint and type it
// was saved with: a form that changed either must send its key again.
RunResult<std::string> resolve_api_key(const storage::Database& db, const SaveInput& input,
                                       Codec codec = storage::secrets::installed_codec());
AiProvider record_from_input(const SaveInput& input, std::string key);

// The model-list GET of a connection test: URL and headers by the record's kind. The endpoint is
// normalised first as the kind's client does it, so that an endpoint typed with its chat path
// ("/chat/completions", "/messages") or its version ("/v1") is probed at the model list.
TransportRequest model_list_request(const AiProvider& record);

// What a connection test found, for a reader that decides on it; the message says it to people.
enum class ConnectionTestKind : std::uint8_t {
  Verified, NotConfigured, Unauthorized, Balance, RateLimited, ModelNotFound, HttpStatus, Network, Unreadable, Failed,
};

struct ConnectionTestResult {
  bool is_success = false;
  std::uint64_t latency_ms = 0;
  std::optional<std::uint16_t> status_code;
  std::string message;
  ConnectionTestKind kind = ConnectionTestKind::Failed;
  std::string detail;  // what the message says after its fixed words (the provider's own, redacted)
  friend bool operator==(const ConnectionTestResult&, const ConnectionTestResult&) = default;
};
ConnectionTestResult connection_test_result(const LlmResult<LlmAnswer>& outcome, std::uint64_t latency_ms,
                                            std::string_view key);

}  // namespace brindlecrest::app::llm::ai_provider
