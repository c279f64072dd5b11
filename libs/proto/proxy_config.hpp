#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/result.hpp"

namespace brindlecrest::proto {

// Stored as the integers 0, 1, 2; the reader keeps any 32-bit value as it is.
enum ProxyScheme : std::int32_t { kProxyHttp = 0, kProxyHttps = 1, kProxySocks5 = 2 };

// An upstream proxy. Every text is empty when unset. In memory the password is plain; at rest the
// store seals it.
struct ProxyConfig {
  std::int32_t scheme = kProxyHttp;
  std::string host;
  std::uint32_t port = 0;
  std::string username;
  std::string password;
  std::string ip_change_url;
  std::string geo_country;
  std::string geo_city;
  std::string timezone_override;

  // Compact JSON with the nine keys in field order. Other readers match `"host":"` in this text,
  // so no white space may ever sit between a key and its value.
  std::string to_json() const;
  // Strict: every key exactly once, types checked, unknown keys skipped.
  static core::Result<ProxyConfig, core::json::JsonError> from_json(std::string_view text);
  core::json::Value to_value() const;

  friend bool operator==(const ProxyConfig&, const ProxyConfig&) = default;
};

// "null" for none.
std::string optional_proxy_to_json(const std::optional<ProxyConfig>& proxy);
// The literal null (white space around it allowed) gives none.
core::Result<std::optional<ProxyConfig>, core::json::JsonError> optional_proxy_from_json(std::string_view text);

}  // namespace brindlecrest::proto
