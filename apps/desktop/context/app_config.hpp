#pragma once

// The fixed description of the desktop application: identity, the one main window, the page
// policy, where the front end is built, icons and the facilities' settings. Built from constants
// at every start; nothing here is read from disk.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "desktop/context/context_error.hpp"

namespace brindlecrest::desktop::context {

struct WindowConfig {
  std::string label;
  std::string url;  // a path into the embedded front end
  std::string title;
  double width = 0;
  double height = 0;
  double min_width = 0;
  double min_height = 0;
  bool center = false;
};

// Settings a user may change for the updater; the defaults are the product's own.
struct UpdaterSettings {
  std::string endpoint = "https://updates.brindlecrest.app/latest.json";
  // Base64 of the signing key file (a comment line, then the key); an update whose signature
  // does not verify against it is refused.
  std::string public_key =
      "dW50cnVzdGVkIGNvbW1lbnQ6IGJyaW5kbGVjcmVzdCByZWxlYXNlIGtleQpSV1NjYmJ5NHpGNnRpbzd5Q0Z4Z01XdXFCWm5YU0xj"
      "Ykp3QWZKb3dUZ3c1N2xQN0ZhaHR3NFlVRgo=";
};

struct AppConfig {
  std::string product_name;
  std::string main_binary_name;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::string dev_url;
  std::string frontend_dist;
  std::vector<std::string> icons;
  // Facility name -> its settings ("deep-link", "updater").
  std::map<std::string, core::json::Value, std::less<>> plugins;

  const core::json::Value* plugin(std::string_view name) const;
};

// Fails only when the development address does not read as an absolute http(s) URL.
core::Result<AppConfig, ContextError> build_app_config(const UpdaterSettings& updater = {});

// The page policy. Connections go to the page's own origin and, when a bridge serves the page,
// to that bridge alone (`bridge_origin` "http://127.0.0.1:<port>", also admitted as ws://);
// never to every local port, where the profile browsers' DevTools ports listen.
std::string content_security_policy(std::optional<std::string_view> bridge_origin = std::nullopt);

}  // namespace brindlecrest::desktop::context
