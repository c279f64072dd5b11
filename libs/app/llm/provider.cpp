/*
 * Turns the free-text type of a provider record into a kind, and works out from it the base URL to
 * call and whether the record holds a key. One constant table serves both lookups, by text and by
 * kind. The record's methods parse the type anew at each call, so a changed provider_type takes
 * effect at once.
 */
#include "app/llm/provider.hpp"

#include <array>

#include "app/http/http_client.hpp"
#include "core/text.hpp"

namespace brindlecrest::app::llm {

namespace {

struct KindRow {
  std::string_view text;
  ProviderKind kind;
  std::string_view endpoint;  // empty: none
};

// The count must match the rows: a zeroed spare row would make an empty type text match as OpenAi,
// the enumerator with value 0.
constexpr std::array<KindRow, 9> kKinds = {{
    {"openai", ProviderKind::OpenAi, "https://api.openai.com/v1"},
    {"anthropic", ProviderKind::Anthropic, "https://api.anthropic.com/v1"},
    {"gemini", ProviderKind::Gemini, "https://generativelanguage.googleapis.com/v1beta"},
    {"ollama", ProviderKind::Ollama, "http://127.0.0.1:11434"},
    {"deepseek", ProviderKind::DeepSeek, "https://api.deepseek.com"},
    {"brindlecrest_cloud", ProviderKind::BrindlecrestCloud, ""},
    {"bedrock", ProviderKind::Bedrock, "https://bedrock-runtime.us-east-1.amazonaws.com"},
    {"vertex", ProviderKind::Vertex, "https://aiplatform.googleapis.com/v1"},
    {"vercel", ProviderKind::Vercel, "https://ai-gateway.vercel.sh/v1"},
}};

}  // namespace

ProviderKind parse_provider_kind(std::string_view text) {
  const std::string lowered = core::ascii_lower(core::trim_white_space(text));
  for (const auto& row : kKinds)
    if (row.text == lowered) return row.kind;
  return ProviderKind::Unknown;
}

std::optional<std::string_view> default_endpoint(ProviderKind kind) {
  // The cloud's row has no endpoint and Unknown has no row, so both end at nullopt.
  for (const auto& row : kKinds)
    if (row.kind == kind && !row.endpoint.empty()) return row.endpoint;
  return std::nullopt;
}

std::optional<std::string> AiProvider::effective_endpoint() const {
  std::string_view e = core::trim_white_space(api_endpoint);
  while (e.ends_with('/')) e.remove_suffix(1);
  if (!e.empty()) return std::string(e);
  if (auto d = default_endpoint(provider_kind())) return std::string(*d);
  return std::nullopt;
}

bool AiProvider::has_api_key() const {
  // True does not mean that api_key is usable: a sealed key that did not open counts too.
  return provider_kind() != ProviderKind::BrindlecrestCloud && (!api_key.empty() || sealed_key_kept.has_value());
}

std::string not_ready_text(const AiProvider& provider, std::string_view missing) {
  return "AI provider '" + provider.name + "' " + std::string(missing);
}

bool key_may_travel(std::string_view url) {
  auto parts = http::url_parts(url);
  if (!parts) return true;  // the exchange fails on the URL itself, before anything is sent
  return parts->scheme == "https" || (parts->scheme == "http" && http::is_loopback_host(parts->host));
}

}  // namespace brindlecrest::app::llm
