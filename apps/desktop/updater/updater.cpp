/*
 * Asks the configured address whether a newer signed release exists and describes it for the front
 * end. Settings start in the environment, are read back from the application configuration by
 * settings_of, and go to check_for_update together with a Fetch, which http_fetch supplies over
 * HTTP and a test can replace. The check runs strictly in order: key, manifest, signature,
 * verification, and only then the parsing of the manifest. Failures come back as an UpdateError
 * whose kind names the stage that failed. Nothing is installed; install_refusal words the advice
 * given instead.
 */
#include "desktop/updater/updater.hpp"

#include <cstdlib>

#include <fmt/core.h>

#include "core/json/value.hpp"
#include "core/text.hpp"
#include "desktop/updater/signature.hpp"

namespace brindlecrest::desktop::updater {

namespace {

namespace json = core::json;

// Bounds each answer taken through http_fetch, the signature as well as the manifest.
constexpr std::size_t kMaxManifestBytes = std::size_t{1} << 20;

UpdateError error(UpdateError::Kind kind, std::string message) { return UpdateError{kind, std::move(message)}; }

bool loopback_http(std::string_view url) {
  for (std::string_view host : {"http://127.0.0.1:", "http://127.0.0.1/", "http://localhost:", "http://localhost/",
                                "http://[::1]:", "http://[::1]/"})
    if (url.starts_with(host)) return true;
  return false;
}

// Copies the text out, so the result does not depend on the parsed document staying alive.
std::optional<std::string> optional_text(const json::Value& object, std::string_view key) {
  if (auto text = object.get_string(key)) return std::string(*text);
  return std::nullopt;
}

}  // namespace

std::string UpdateInfo::to_json() const {
  // Absent values are written as null rather than left out, so the reply has the same four keys
  // each time. download_url is not among them.
  auto or_null = [](const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(); };
  return json::write_compact(json::Value::object(
      {{"version", version}, {"currentVersion", current_version}, {"date", or_null(date)}, {"body", or_null(body)}}));
}

std::string FetchError::display() const {
  switch (kind) {
    case Kind::NotHttps:
      return "the update address must use https: " + url;
    case Kind::Client:
    case Kind::Transport:
      return text;
    case Kind::Status:
      return fmt::format("{} answered HTTP status {}", url, status);
  }
  // The switch covers each kind; this return serves a value outside the enumeration.
  return text;
}

Fetch http_fetch(std::chrono::milliseconds timeout, std::shared_ptr<app::http::HttpClient> client) {
  // The client is settled once, when the Fetch is made, and shared by its later calls. If it could
  // not be created, that shows only when an address is fetched, as an error of kind Client.
  return [timeout, client = app::http::given_or_new(std::move(client))](
             const std::string& url) -> core::Result<std::string, FetchError> {
    // The signature is what makes an update trustworthy; plain http is still refused off this
    // machine, as the updater's defaults do.
    if (!url.starts_with("https://") && !loopback_http(url))
      return core::Err(FetchError{.kind = FetchError::Kind::NotHttps, .url = url});
    if (!client) return core::Err(FetchError{.kind = FetchError::Kind::Client, .text = client.error().message});
    auto answer = app::http::send_and_wait(**client, {.url = url, .timeout = timeout, .max_body_bytes = kMaxManifestBytes});
    if (!answer) return core::Err(FetchError{.kind = FetchError::Kind::Transport, .text = answer.error().display()});
    // Other success codes are refused too: a 204 has no manifest to offer.
    if (answer->status != 200)
      return core::Err(FetchError{.kind = FetchError::Kind::Status, .url = url, .status = static_cast<long>(answer->status)});
    return std::move(answer->body);
  };
}

// Reports one missing setting at a time, the address before the key, each with the variable that
// supplies it.
core::Result<context::UpdaterSettings, UpdateError> settings_of(const context::AppConfig& config) {
  const auto* entry = config.plugin("updater");
  const auto* endpoints = entry ? entry->find("endpoints") : nullptr;
  const auto key = entry ? entry->get_string("pubkey") : std::nullopt;
  // The order of the tests matters, since each one makes the next access valid: entry present, an
  // array, not empty, first item a string. Only that first address is used; further ones are
  // ignored.
  const bool has_address = endpoints && endpoints->is_array() && !endpoints->array_items().empty() &&
                           endpoints->array_items().front().is_string() &&
                           !core::is_blank(endpoints->array_items().front().string());
  if (!has_address)
    return core::Err(error(UpdateError::Kind::Settings,
                           "No update address is configured, so Brindlecrest cannot check for updates: set "
                           "BRINDLECREST_UPDATE_URL to the address of the release manifest"));
  if (!key || core::is_blank(*key))
    return core::Err(error(UpdateError::Kind::Settings,
                           "No update key is configured, so Brindlecrest cannot check for updates: set "
                           "BRINDLECREST_UPDATE_PUBKEY to the release signing key"));
  return context::UpdaterSettings{std::string(endpoints->array_items().front().string()), std::string(*key)};
}

core::Result<std::optional<UpdateInfo>, UpdateError> check_for_update(const context::UpdaterSettings& settings,
                                                                      const context::SemanticVersion& running,
                                                                      const Fetch& fetch) {
  using Kind = UpdateError::Kind;
  // Read before the network is touched, so a bad key setting is reported as such even when the
  // server is down.
  auto key = parse_public_key_setting(settings.public_key);
  if (!key) return core::Err(error(Kind::Settings, "The update key setting does not read: " + key.error().display()));

  auto manifest_text = fetch(settings.endpoint);
  if (!manifest_text)
    return core::Err(error(Kind::Fetch, "Could not fetch the update manifest: " + manifest_text.error().display()));
  // The signature sits beside the manifest: an endpoint ending in latest.json is followed by a
  // request for latest.json.sig. A failure here has the kind Signature, not Fetch, because a
  // manifest without its signature is refused.
  auto signature_text = fetch(settings.endpoint + ".sig");
  if (!signature_text)
    return core::Err(
        error(Kind::Signature, "Could not fetch the update manifest's signature: " + signature_text.error().display()));
  auto signature = parse_signature(*signature_text);
  if (!signature)
    return core::Err(error(Kind::Signature, "The update manifest's signature does not read: " + signature.error().display()));
  // Verifies the text exactly as it was received. Trimming or rewriting it beforehand would make a
  // good signature fail.
  if (auto verified = verify(*key, *signature, *manifest_text); !verified)
    return core::Err(error(Kind::Signature, "The update manifest is refused: " + verified.error().display()));

  // Only what the signature covers is read from here on.
  auto manifest = json::parse(*manifest_text);
  if (!manifest || !manifest->is_object())
    return core::Err(error(Kind::Manifest, "The update manifest is not a JSON object"));
  const auto version_field = manifest->get_string("version");
  if (!version_field) return core::Err(error(Kind::Manifest, "The update manifest names no version"));
  // A leading "v" is how release tags are often written.
  std::string_view offered_text = *version_field;
  // One lower-case "v" is dropped, so "v1.4.0" is read as "1.4.0"; whatever remains must parse as
  // a version.
  if (offered_text.starts_with('v')) offered_text.remove_prefix(1);
  auto offered = context::parse_version(offered_text);
  if (!offered)
    return core::Err(error(Kind::Manifest, "The update manifest's version does not read: " + offered.error().display()));

  const int order = context::compare_versions(*offered, running);
  // Being up to date is a success without a value, which callers must tell apart from an error.
  if (order == 0) return std::optional<UpdateInfo>();
  // A manifest can be properly signed and still old, so the signature alone does not settle it:
  // with 1.4.0 running, an offer of 1.3.9 compares below zero and ends as Downgrade.
  if (order < 0)
    return core::Err(
        error(Kind::Downgrade, fmt::format("The update server offers {}, older than the running {}; "
                                           "downgrades are refused",
                                           context::version_text(*offered), context::version_text(running))));
  UpdateInfo info;
  // Written from the parsed version, so the leading "v" does not reappear.
  info.version = context::version_text(*offered);
  info.current_version = context::version_text(running);
  info.date = optional_text(*manifest, "pub_date");
  info.body = optional_text(*manifest, "notes");
  // A manifest without an entry for this platform still announces the update; download_url then
  // stays empty.
  if (const auto* platforms = manifest->find("platforms"); platforms && platforms->is_object()) {
    if (const auto* ours = platforms->find(kPlatform); ours && ours->is_object())
      info.download_url = optional_text(*ours, "url");
  }
  return std::optional<UpdateInfo>(std::move(info));
}

// Without a version the sentence speaks of "the new version", so it reads well even when no check
// has named one.
std::string install_refusal(std::optional<std::string_view> version) {
  const std::string which = version ? fmt::format("Brindlecrest {}", *version) : std::string("the new version");
  return fmt::format(
      "Updates are not installed automatically on Linux: install {} with your package manager, "
      "then restart Brindlecrest",
      which);
}

context::UpdaterSettings settings_from_environment() {
  context::UpdaterSettings settings;
  // Set and empty, it leaves the updater without an address: a build that must not look for updates.
  if (const char* url = std::getenv("BRINDLECREST_UPDATE_URL")) settings.endpoint = url;
  // Unlike the address, a key that is set but empty is ignored, and the default in UpdaterSettings
  // stands.
  if (const char* key = std::getenv("BRINDLECREST_UPDATE_PUBKEY"); key && *key) settings.public_key = key;
  return settings;
}

}  // namespace brindlecrest::desktop::updater
