#include "desktop/context/app_config.hpp"

namespace brindlecrest::desktop::context {

namespace {

namespace json = core::json;

bool absolute_http_url(std::string_view url) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (url.starts_with(scheme) && url.size() > scheme.size() && url[scheme.size()] != '/') return true;
  }
  return false;
}

}  // namespace

const core::json::Value* AppConfig::plugin(std::string_view name) const {
  auto it = plugins.find(name);
  return it == plugins.end() ? nullptr : &it->second;
}

core::Result<AppConfig, ContextError> build_app_config(const UpdaterSettings& updater) {
  AppConfig config;
  config.product_name = "Brindlecrest";
  config.main_binary_name = config.product_name;
  config.identifier = "com.brindlecrest.desktop";
  config.windows.push_back(WindowConfig{.label = "main",
                                        .url = "index.html",
                                        .title = "Brindlecrest",
                                        .width = 1440,
                                        .height = 900,
                                        .min_width = 1024,
                                        .min_height = 700,
                                        .center = true});
  config.dev_url = "http://localhost:1420/";
  if (!absolute_http_url(config.dev_url)) return core::Err(ContextError{ContextError::Kind::RelativeUrl, config.dev_url});
  config.frontend_dist = "../dist";
  config.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
  config.plugins.emplace(
      "deep-link",
      json::Value::object({{"desktop", json::Value::object({{"schemes", json::Value::array({"brindlecrest"})}})}}));
  config.plugins.emplace("updater",
                         json::Value::object({{"endpoints", json::Value::array({updater.endpoint})},
                                              {"pubkey", updater.public_key},
                                              {"windows", json::Value::object({{"installMode", "passive"}})}}));
  return config;
}

std::string content_security_policy(std::optional<std::string_view> bridge_origin) {
  std::string connect = "'self' ipc:";
  if (bridge_origin && bridge_origin->starts_with("http://")) {
    connect.append(" ").append(*bridge_origin);
    connect.append(" ws://").append(bridge_origin->substr(7));
  }
  connect.append(" wss:");
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
         "img-src 'self' asset: https://asset.localhost blob: data:; font-src 'self' data:; connect-src " +
         connect + ";";
}

}  // namespace brindlecrest::desktop::context
