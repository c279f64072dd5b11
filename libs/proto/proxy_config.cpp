#include "proto/proxy_config.hpp"

#include <tuple>

#include "core/json/record.hpp"

namespace brindlecrest::core::json {

// Object form only, every key required, unknown keys skipped.
template <>
struct Record<proto::ProxyConfig> {
  using R = proto::ProxyConfig;
  static constexpr std::string_view name = "ProxyConfig";
  static constexpr bool array_form = false;
  static constexpr auto fields = std::tuple{
      field("scheme", &R::scheme),
      field("host", &R::host),
      field("port", &R::port),
      field("username", &R::username),
      field("password", &R::password),
      field("ip_change_url", &R::ip_change_url),
      field("geo_country", &R::geo_country),
      field("geo_city", &R::geo_city),
      field("timezone_override", &R::timezone_override),
  };
};

}  // namespace brindlecrest::core::json

namespace brindlecrest::proto {

std::string ProxyConfig::to_json() const {
  std::string out;
  out.reserve(160 + host.size() + username.size() + password.size());
  core::json::append_text(out, *this);
  return out;
}

core::Result<ProxyConfig, core::json::JsonError> ProxyConfig::from_json(std::string_view text) {
  return core::json::from_content_text<ProxyConfig>(text, {.max_depth = 128});
}

core::json::Value ProxyConfig::to_value() const { return core::json::write_value(*this); }

std::string optional_proxy_to_json(const std::optional<ProxyConfig>& proxy) {
  return proxy ? proxy->to_json() : std::string("null");
}

core::Result<std::optional<ProxyConfig>, core::json::JsonError> optional_proxy_from_json(std::string_view text) {
  return core::json::from_content_text<std::optional<ProxyConfig>>(text, {.max_depth = 128});
}

}  // namespace brindlecrest::proto
