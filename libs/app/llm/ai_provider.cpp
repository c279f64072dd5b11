/*
 * Keeps the user's AI providers as one JSON list in the settings and turns each entry between its
 * stored form, with a sealed key, and the AiProvider used in memory. Readers go through load();
 * save, delete and set-default go through mutate(), which opens the list, lets a callback change
 * it and seals it again in one transaction. The callbacks also keep the default flag on one record
 * while the list is not empty. The rest serves the settings form: masking keys, choosing the key
 * for a connection test, building the model-list request and wording the result.
 */
#include "app/llm/ai_provider.hpp"

#include "app/llm/anthropic.hpp"
#include "app/llm/transport.hpp"

#include <functional>

#include "core/crypto.hpp"
#include "core/json/record.hpp"
#include "core/log/log.hpp"
#include "core/text.hpp"
#include "platform/path_component.hpp"
#include "storage/settings_repo.hpp"

namespace brindlecrest::app::llm::ai_provider {
namespace {

// One list entry as it is written to the settings. api_key holds the sealed text here, never the
// opened key; from_stored() and to_stored() are the crossing points.
struct StoredRecord {
  std::string id;
  std::string name;
  std::string provider_type;
  std::string api_endpoint;
  std::string api_key;
  std::string default_model;
  bool is_enabled = false;
  bool is_default = false;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
};

}  // namespace
}  // namespace brindlecrest::app::llm::ai_provider

namespace brindlecrest::core::json {
// The JSON reader and writer find the fields through this specialisation, so it has to stand in
// their namespace and ahead of the first use in parse_list() and mutate().
template <>
struct Record<app::llm::ai_provider::StoredRecord> {
  using R = app::llm::ai_provider::StoredRecord;
  static constexpr std::string_view name = "StoredRecord";
  // These strings are the member names in lists already stored; renaming one changes the stored
  // format.
  static constexpr auto fields = std::tuple{
      field("id", &R::id),
      field("name", &R::name),
      field("provider_type", &R::provider_type),
      field("api_endpoint", &R::api_endpoint),
      field("api_key", &R::api_key),
      field("default_model", &R::default_model),
      field("is_enabled", &R::is_enabled),
      field("is_default", &R::is_default),
      field("created_at", &R::created_at),
      field("updated_at", &R::updated_at),
  };
};
}  // namespace brindlecrest::core::json

namespace brindlecrest::app::llm::ai_provider {
namespace {

constexpr std::string_view kAiProviderLog = "brindlecrest_app::ai_provider";
constexpr std::string_view kBullet = "\u2022";
constexpr std::string_view kEightBullets = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";

// Byte offsets at which UTF-8 characters begin. Continuation bytes have the form 10xxxxxx and are
// passed over, so a three-byte bullet yields one offset.
std::vector<std::size_t> char_starts(std::string_view s) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < s.size(); ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) out.push_back(i);
  return out;
}

std::string trimmed(std::string_view s) { return std::string(core::trim_white_space(s)); }

RunServiceError id_error(const platform::PathComponentError& e) { return RunServiceError::sandbox(e.display()); }

RunResult<void> check_id(std::string_view id) {
  if (auto ok = platform::validate_path_component(id, "id"); !ok) return core::Err(id_error(ok.error()));
  return core::Ok;
}

// A setting that was never written is an empty list. Text that cannot be parsed is an error
// instead, which stops mutate() from replacing it with a fresh list.
RunResult<std::vector<StoredRecord>> parse_list(const std::optional<std::string>& text) {
  if (!text) return std::vector<StoredRecord>{};
  auto list = core::json::from_text<std::vector<StoredRecord>>(*text);
  if (!list) return core::Err(RunServiceError::internal("Stored AI provider list cannot be read: " + list.error().display()));
  return std::move(*list);
}

// Opens one entry. A key that does not open is no error for the list: the provider comes back with
// an empty api_key and the sealed text put aside.
AiProvider from_stored(StoredRecord r, Codec codec) {
  AiProvider p{r.id, r.name, r.provider_type, r.api_endpoint, {}, r.default_model, std::nullopt, r.created_at, r.updated_at,
               r.is_enabled, r.is_default};
  // A cloud record carries no key of its own, so nothing is opened and api_key stays empty.
  if (p.provider_kind() == ProviderKind::BrindlecrestCloud) return p;
  auto opened = storage::secrets::open_secret_with(r.api_key, codec);
  if (opened) {
    p.api_key = std::move(*opened);
  } else {
    core::log::warn(kAiProviderLog, "Cannot decrypt the stored API key of this AI provider; re-enter it",
                    {{"provider", p.name}, {"error", opened.error().display()}});
    // Kept so that to_stored() can write the same sealed text back; otherwise saving any other
    // provider would wipe this key.
    p.sealed_key_kept = std::move(r.api_key);
  }
  return p;
}

RunResult<StoredRecord> to_stored(const AiProvider& p, Codec codec) {
  StoredRecord r{p.id, p.name, p.provider_type, p.api_endpoint, {}, p.default_model, p.is_enabled, p.is_default, p.created_at,
                 p.updated_at};
  // The kept sealed text is used only while no opened key exists; a newly typed key wins over it.
  if (!p.api_key.empty() || !p.sealed_key_kept) {
    // Without a codec this fails: a key is never written in the clear.
    auto sealed = storage::secrets::seal_secret_with(p.api_key, codec);
    if (!sealed) return core::Err(RunServiceError(sealed.error()));
    r.api_key = std::move(*sealed);
  } else {
    r.api_key = *p.sealed_key_kept;
  }
  return r;
}

// Reads outside a transaction, so the result is a snapshot. Changes belong in mutate(), which
// reads the list again for itself.
RunResult<std::vector<AiProvider>> load(const storage::Database& db, Codec codec) {
  auto text = storage::SettingsRepository(db).get_app_setting(kSettingsKey);
  if (!text) return core::Err(RunServiceError(text.error()));
  auto records = parse_list(*text);
  if (!records) return core::Err(std::move(records).error());
  std::vector<AiProvider> out;
  for (auto& r : *records) out.push_back(from_stored(std::move(r), codec));
  return out;
}

// Reads, changes and writes the list inside one transaction. `change` answers false to write
// nothing.
RunResult<void> mutate(const storage::Database& db, Codec codec,
                       const std::function<RunResult<bool>(std::vector<AiProvider>&)>& change) {
  // The callback can answer only with new text or with nothing, so its errors leave through this
  // variable and are looked at after the update returns.
  std::optional<RunServiceError> failed;
  auto done = storage::SettingsRepository(db).update_app_setting(
      kSettingsKey, [&](const std::optional<std::string>& stored) -> std::optional<std::string> {
        auto records = parse_list(stored);
        if (!records) {
          failed = std::move(records).error();
          return std::nullopt;
        }
        std::vector<AiProvider> providers;
        for (auto& r : *records) providers.push_back(from_stored(std::move(r), codec));
        auto write = change(providers);
        if (!write) {
          failed = std::move(write).error();
          return std::nullopt;
        }
        // An empty answer tells the repository to write nothing, the same way the error paths
        // leave the stored list as it was.
        if (!*write) return std::nullopt;
        std::vector<StoredRecord> out;
        for (const auto& p : providers) {
          // Every record is converted again, not just the changed one, and a single failure gives
          // up the whole write.
          auto r = to_stored(p, codec);
          if (!r) {
            failed = std::move(r).error();
            return std::nullopt;
          }
          out.push_back(std::move(*r));
        }
        return core::json::write_text(out);
      });
  // A failure of the store itself is reported ahead of one noted by the callback.
  if (!done) return core::Err(RunServiceError(done.error()));
  if (failed) return core::Err(std::move(*failed));
  return core::Ok;
}

RunServiceError not_found_id(std::string_view id) {
  return RunServiceError::not_found("Provider with id '" + std::string(id) + "' not found");
}

// Compares where a key would be sent: the effective endpoint and the kind, joined by a bar. Two
// spellings that resolve to the same endpoint and kind count as equal.
std::string same_endpoint_key(const AiProvider& p) {
  auto e = p.effective_endpoint();
  return (e ? *e : std::string()) + "|" + std::to_string(static_cast<int>(p.provider_kind()));
}

}  // namespace

// Lengths are counted in characters, not bytes. "sk-abcdefgh" has 11 and becomes "sk-", four
// bullets and "efgh"; "abcdefghij" has no prefix and becomes eight bullets and "ghij".
std::string mask_api_key(std::string_view key) {
  if (key.empty()) return {};
  const auto starts = char_starts(key);
  if (starts.size() <= 8) return std::string(kEightBullets);
  // Cuts at the start of the fourth character from the end, so a multi-byte character is not
  // split.
  const std::string last_four(key.substr(starts[starts.size() - 4]));
  const bool prefixed = key.size() >= 3 && key[0] >= 'a' && key[0] <= 'z' && key[1] >= 'a' && key[1] <= 'z' && key[2] == '-';
  if (prefixed) return std::string(key.substr(0, 3)) + "\u2022\u2022\u2022\u2022" + last_four;
  return std::string(kEightBullets) + last_four;
}

std::string display_mask(const AiProvider& p) {
  if (!p.api_key.empty() || !p.has_api_key()) return mask_api_key(p.api_key);
  return std::string(kEightBullets);
}

// A bullet anywhere means that the form sent back a mask it was shown. Taking that as a key would
// overwrite the real one.
std::optional<std::string> usable_api_key(const std::optional<std::string>& typed) {
  if (!typed) return std::nullopt;
  std::string key = trimmed(*typed);
  if (key.empty() || key.find(kBullet) != std::string::npos) return std::nullopt;
  return key;
}

RunResult<std::vector<AiProvider>> list_providers(const storage::Database& db, Codec codec) { return load(db, codec); }

// Creates or updates one record. Without an id a new UUID is used; a given id that matches no
// record is not refused but creates a record under that id.
RunResult<AiProvider> save_provider(const storage::Database& db, const SaveInput& input, Codec codec) {
  if (input.id) RETURN_IF_ERROR(check_id(*input.id));
  const std::string id = input.id ? *input.id : core::random_uuid_v4();
  const auto kind = parse_provider_kind(input.provider_type);
  std::optional<AiProvider> saved;
  RETURN_IF_ERROR(mutate(db, codec, [&](std::vector<AiProvider>& list) -> RunResult<bool> {
    const std::int64_t now = db.unix_now();
    // The record being edited is left out of the check, so a cloud provider can be saved again.
    // Without an input id each cloud record found counts as another one.
    if (kind == ProviderKind::BrindlecrestCloud)
      for (const auto& p : list)
        if (p.provider_kind() == ProviderKind::BrindlecrestCloud && (!input.id || p.id != id))
          return core::Err(RunServiceError::validation("Only one Brindlecrest Cloud provider can be configured"));
    // Cleared on all records first, so that the saved one ends up as the sole default.
    if (input.is_default)
      for (auto& p : list) p.is_default = false;
    const std::optional<std::string> new_key =
        kind == ProviderKind::BrindlecrestCloud ? std::nullopt : usable_api_key(input.api_key);
    auto it = std::find_if(list.begin(), list.end(), [&](const AiProvider& p) { return p.id == id; });
    if (it != list.end()) {
      it->name = trimmed(input.name);
      it->provider_type = trimmed(input.provider_type);
      it->api_endpoint = trimmed(input.api_endpoint);
      it->default_model = trimmed(input.default_model);
      it->is_enabled = input.is_enabled;
      it->is_default = input.is_default;
      it->updated_at = now;
      // Without a new key both key fields stay as they are, whether the old key opened or is only
      // kept sealed. With one, the sealed text belongs to the replaced key and goes too.
      if (new_key) {
        it->api_key = *new_key;
        it->sealed_key_kept.reset();
      }
      // A record switched to the cloud kind loses the key of its former kind.
      if (kind == ProviderKind::BrindlecrestCloud) {
        it->api_key.clear();
        it->sealed_key_kept.reset();
      }
    } else {
      list.push_back({id, trimmed(input.name), trimmed(input.provider_type), trimmed(input.api_endpoint), new_key.value_or(""),
                      trimmed(input.default_model), std::nullopt, now, now, input.is_enabled, input.is_default});
      // push_back may have moved the elements, so the iterator is taken anew before it is used
      // below.
      it = list.end() - 1;
    }
    // The first provider becomes the default even when the form did not ask for it, and unticking
    // the current default leaves it as the default.
    if (std::none_of(list.begin(), list.end(), [](const AiProvider& p) { return p.is_default; })) it->is_default = true;
    // Copied out here because the list exists only while the callback runs.
    saved = *it;
    return true;
  }));
  if (!saved) return core::Err(RunServiceError::internal("Saved AI provider is missing"));
  return std::move(*saved);
}

RunResult<void> set_default_provider(const storage::Database& db, std::string_view id, Codec codec) {
  RETURN_IF_ERROR(check_id(id));
  return mutate(db, codec, [&](std::vector<AiProvider>& list) -> RunResult<bool> {
    // Checked before any flag is touched: with an unknown id the loop below would clear every
    // default.
    if (std::none_of(list.begin(), list.end(), [&](const AiProvider& p) { return p.id == id; }))
      return core::Err(not_found_id(id));
    for (auto& p : list) p.is_default = p.id == id;
    return true;
  });
}

RunResult<void> delete_provider(const storage::Database& db, std::string_view id, Codec codec) {
  RETURN_IF_ERROR(check_id(id));
  return mutate(db, codec, [&](std::vector<AiProvider>& list) -> RunResult<bool> {
    if (std::erase_if(list, [&](const AiProvider& p) { return p.id == id; }) == 0) return core::Err(not_found_id(id));
    // When the default was deleted, the first remaining record takes over. An emptied list has no
    // default.
    if (!list.empty() && std::none_of(list.begin(), list.end(), [](const AiProvider& p) { return p.is_default; }))
      list.front().is_default = true;
    return true;
  });
}

// With an id the default flag plays no part, and a disabled or missing provider is an error: there
// is no falling back to the default. Without an id the record must be both default and enabled.
RunResult<AiProvider> resolve_provider(const storage::Database& db, const std::optional<std::string>& id, Codec codec) {
  auto list = load(db, codec);
  if (!list) return core::Err(std::move(list).error());
  for (auto& p : *list) {
    if (id ? (p.id == *id && p.is_enabled) : (p.is_default && p.is_enabled)) return std::move(p);
  }
  if (id) return core::Err(RunServiceError::not_found("Requested AI provider '" + *id + "' is not found or is disabled"));
  return core::Err(RunServiceError::not_found(
      "No enabled AI provider is configured as default. Please configure an AI provider in AI & MCP settings."));
}

// Unlike resolve_provider() this ignores the enabled flag, and an unknown id is a successful empty
// result. Errors mean a bad id or a list that could not be read.
RunResult<std::optional<AiProvider>> find_provider(const storage::Database& db, std::string_view id, Codec codec) {
  RETURN_IF_ERROR(check_id(id));
  auto list = load(db, codec);
  if (!list) return core::Err(std::move(list).error());
  for (auto& p : *list)
    if (p.id == id) return std::optional<AiProvider>(std::move(p));
  return std::optional<AiProvider>();
}

// A usable typed key wins; else the stored key of the given id is tried. An empty string means
// that there is no key to send, which is not an error here.
RunResult<std::string> resolve_api_key(const storage::Database& db, const SaveInput& input, Codec codec) {
  if (auto typed = usable_api_key(input.api_key)) return *typed;
  if (!input.id) return std::string();
  auto found = find_provider(db, *input.id, codec);
  if (!found) return core::Err(std::move(found).error());
  if (!*found) return std::string();
  // The stored key goes only where it was saved to go.
  if (same_endpoint_key(**found) != same_endpoint_key(record_from_input(input, {}))) return std::string();
  // Also empty when the stored key could not be opened, since only api_key is returned and not the
  // sealed text.
  return (*found)->api_key;
}

// Builds an unsaved record from the form. The key comes from the argument and input.api_key is not
// read, so the caller decides with resolve_api_key() which key is used.
AiProvider record_from_input(const SaveInput& input, std::string key) {
  AiProvider p;
  p.id = input.id.value_or(std::string());
  p.name = trimmed(input.name);
  p.provider_type = trimmed(input.provider_type);
  p.api_endpoint = trimmed(input.api_endpoint);
  p.default_model = trimmed(input.default_model);
  // Asked of the record itself, so provider_type has to be set before this line.
  p.api_key = p.provider_kind() == ProviderKind::BrindlecrestCloud ? std::string() : std::move(key);
  p.is_enabled = input.is_enabled;
  p.is_default = input.is_default;
  return p;
}

namespace {

// Removes the suffix once at most and returns other text unchanged; the result is a view into the
// caller's string.
std::string_view without_suffix(std::string_view s, std::string_view suffix) {
  return s.ends_with(suffix) ? s.substr(0, s.size() - suffix.size()) : s;
}
std::string_view without_slashes(std::string_view s) {
  while (s.ends_with('/')) s.remove_suffix(1);
  return s;
}

}  // namespace

// A record without an effective endpoint is not refused; its URL is then built from an empty base.
TransportRequest model_list_request(const AiProvider& record) {
  const std::string endpoint = record.effective_endpoint().value_or(std::string());
  const std::string& key = record.api_key;
  TransportRequest request;
  request.method = TransportMethod::Get;
  request.timeout = std::chrono::seconds(10);
  switch (record.provider_kind()) {
    case ProviderKind::OpenAi:
    case ProviderKind::DeepSeek:
      // An endpoint ending in "/v1/chat/completions" or in "/v1/" gives "/v1/models" either way.
      request.url = std::string(without_slashes(without_suffix(endpoint, "/chat/completions"))) + "/models";
      request.headers = {{"Authorization", "Bearer " + key}};
      break;
    case ProviderKind::Anthropic: {
      // The messages URL ends in "/v1/messages" whatever was typed: its list sits beside it.
      const std::string messages = anthropic::messages_url(endpoint);
      request.url = std::string(without_suffix(messages, "/messages")) + "/models";
      request.headers = {{"x-api-key", key}, {"anthropic-version", "2023-06-01"}};
      break;
    }
    case ProviderKind::Gemini:
      request.url = endpoint + "/models";
      request.headers = {{"x-goog-api-key", key}};
      break;
    case ProviderKind::Ollama:
      // The native list is beside the compatible "/v1" path, not under it.
      request.url = std::string(without_slashes(without_suffix(endpoint, "/v1"))) + "/api/tags";
      break;
    default: {
      std::string_view base = endpoint;
      // At most one ending is cut. The plain "/completions" comes last because "/chat/completions"
      // ends in it too, and cutting only that would leave "/chat" behind.
      if (base.ends_with("/models")) base = without_suffix(base, "/models");
      else if (base.ends_with("/chat/completions")) base = without_suffix(base, "/chat/completions");
      else base = without_suffix(base, "/completions");
      request.url = std::string(without_slashes(base)) + "/models";
      // Compatible servers may run without a key; they get no header rather than a Bearer with
      // nothing after it.
      if (!key.empty()) request.headers = {{"Authorization", "Bearer " + key}};
    }
  }
  return request;
}

ConnectionTestResult connection_test_result(const LlmResult<LlmAnswer>& outcome, std::uint64_t latency_ms,
                                            std::string_view key) {
  const std::string ok = "Connection verified successfully (HTTP 200) in " + std::to_string(latency_ms) + "ms";
  // An empty answer still passes the test: the provider was reached and replied to the request.
  if (outcome || outcome.error().kind == LlmError::Kind::EmptyAnswer)
    return {true, latency_ms, 200, ok, ConnectionTestKind::Verified, {}};
  const LlmError& e = outcome.error();
  // text is the error's full display form and own just the text it carries; the cases below choose
  // between them, both with the key redacted.
  const std::string text = redact_secret(e.display(), key);
  const std::string own = redact_secret(e.text, key);
  ConnectionTestResult r{false, latency_ms, std::nullopt, {}};
  using K = LlmError::Kind;
  using T = ConnectionTestKind;
  // The message is put together before detail is moved away; swapping the two assignments would
  // lose the end of the message.
  const auto says = [&r](T kind, std::string fixed, std::string detail) {
    r.kind = kind;
    r.message = std::move(fixed) + detail;
    r.detail = std::move(detail);
  };
  switch (e.kind) {
    case K::NotReady: says(T::NotConfigured, "Provider is not configured: ", text); break;
    case K::Authentication:
      r.status_code = e.status;
      says(T::Unauthorized, "Authentication failed: Invalid API key or unauthorized (HTTP " + std::to_string(e.status) + ")", {});
      break;
    case K::ProviderQuota:
      r.status_code = 402;
      says(T::Balance, "Provider balance is insufficient: ", own);
      break;
    case K::RateLimited:
      r.status_code = 429;
      says(T::RateLimited, "Rate limit exceeded: Provider quota exhausted (HTTP 429): ", own);
      break;
    case K::Rejected:
    case K::Failed:
      r.status_code = e.status;
      // A 404 gets its own kind and no detail, whether the error came as Rejected or as Failed.
      if (e.status == 404) says(T::ModelNotFound, "Model or endpoint not found (HTTP 404)", {});
      else says(T::HttpStatus, "Provider returned HTTP status " + std::to_string(e.status) + ": ", own);
      break;
    case K::Network: says(T::Network, "Network connection failed: ", text); break;
    case K::UnreadableResponse:
      r.status_code = 200;
      says(T::Unreadable, "Provider returned an unreadable chat response: ", text);
      break;
    default: says(T::Failed, "Provider test failed: ", text); break;
  }
  // Redacted once more as finished strings, since the message is now fixed words and detail
  // joined.
  r.message = redact_secret(r.message, key);
  r.detail = redact_secret(r.detail, key);
  return r;
}

}  // namespace brindlecrest::app::llm::ai_provider
