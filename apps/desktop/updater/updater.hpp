#pragma once

// The self-updater's check: the release manifest and its detached signature are fetched from
// the update server, the signature is verified with the configured key, and the manifest's
// version is compared with the running one. Installing is not done on Linux: the user is told
// which version to install instead.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/http/http_client.hpp"
#include "core/result.hpp"
#include "desktop/context/app_config.hpp"
#include "desktop/context/app_context.hpp"

namespace brindlecrest::desktop::updater {

// The manifest's entry for this build.
inline constexpr std::string_view kPlatform = "linux-x86_64";

struct UpdateInfo {
  std::string version;
  std::string current_version;
  std::optional<std::string> date;
  std::optional<std::string> body;          // release notes
  std::optional<std::string> download_url;  // this platform's package, when the manifest names one

  // The updater's reply to the front end: {body, currentVersion, date, version}.
  std::string to_json() const;
};

struct UpdateError {
  enum class Kind {
    Settings,   // no usable address or key
    Fetch,      // the server could not be reached or did not answer 200
    Signature,  // missing, unreadable, made with another key, or not matching
    Manifest,   // the signed manifest does not read
    Downgrade,  // the signed manifest names an older version than the one running
  };
  Kind kind = Kind::Fetch;
  std::string message;

  std::string display() const { return message; }
};

// Why a fetch of an update file gave no body.
struct FetchError {
  enum class Kind : std::uint8_t {
    NotHttps,   // url: plain http off this machine
    Client,     // text: the HTTP client could not be made
    Transport,  // text: the exchange failed
    Status,     // url, status: the server answered other than 200
  };
  Kind kind = Kind::Transport;
  std::string url;
  long status = 0;
  std::string text;

  std::string display() const;
};

// Blocking GET of one address: the body of a 200 answer, else why not.
using Fetch = std::function<core::Result<std::string, FetchError>(const std::string& url)>;

// Over the application's HTTP client (its own when none is given): https only, except http to a
// loopback address; no redirects; at most 1 MiB.
Fetch http_fetch(std::chrono::milliseconds timeout = std::chrono::seconds(20),
                 std::shared_ptr<app::http::HttpClient> client = nullptr);

// The updater's settings as the application configuration holds them.
core::Result<context::UpdaterSettings, UpdateError> settings_of(const context::AppConfig& config);

// The endpoint, and its signature at the same address with ".sig" added. Blocking. None when the
// signed manifest names the running version.
core::Result<std::optional<UpdateInfo>, UpdateError> check_for_update(const context::UpdaterSettings& settings,
                                                                      const context::SemanticVersion& running,
                                                                      const Fetch& fetch);

// Why nothing is installed here, naming the version to install by hand.
std::string install_refusal(std::optional<std::string_view> version);

// BRINDLECREST_UPDATE_URL and BRINDLECREST_UPDATE_PUBKEY over the product's defaults.
context::UpdaterSettings settings_from_environment();

}  // namespace brindlecrest::desktop::updater
