#pragma once

// An AI provider record as the clients use it: its type, endpoint, model and opened key.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brindlecrest::app::llm {

enum class ProviderKind : std::uint8_t {
  OpenAi,
  Anthropic,
  Gemini,
  Ollama,
  DeepSeek,
  BrindlecrestCloud,
  Bedrock,
  Vertex,
  Vercel,
  Unknown,
};

// Trimmed, ASCII letters lowered, compared exactly: "openai", "anthropic", ... else Unknown.
ProviderKind parse_provider_kind(std::string_view text);
// The API base URL of the type when the record names none; nothing for the cloud and Unknown.
std::optional<std::string_view> default_endpoint(ProviderKind kind);

struct AiProvider {
  std::string id;
  std::string name;
  std::string provider_type;
  std::string api_endpoint;
  std::string api_key;  // plain text; empty when none, for the cloud type, or not openable
  std::string default_model;
  std::optional<std::string> sealed_key_kept;  // the stored text of a key that did not open
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  bool is_enabled = false;
  bool is_default = false;

  ProviderKind provider_kind() const { return parse_provider_kind(provider_type); }
  // The endpoint trimmed and without trailing "/", else the type's default.
  std::optional<std::string> effective_endpoint() const;
  bool has_api_key() const;
};

// The message of a record that cannot be used: "AI provider '<name>' has no API key", ...
std::string not_ready_text(const AiProvider& provider, std::string_view missing);

// Whether a key may be sent to this URL: https, or plain http to this machine only.
bool key_may_travel(std::string_view url);

}  // namespace brindlecrest::app::llm
