#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace brindlecrest::browser::proxy {

// How the upstream proxy is spoken to; the stored numbers are part of the record's format.
enum class ProxyScheme : std::int32_t { Http = 0, Https = 1, Socks5 = 2 };

// An upstream proxy. Unset texts are empty.
struct ProxyConfig {
  std::int32_t scheme = static_cast<std::int32_t>(ProxyScheme::Http);
  std::string host;
  std::uint32_t port = 0;
  std::string username;
  std::string password;
  std::string ip_change_url;
  std::string geo_country;
  std::string geo_city;
  std::string timezone_override;

  ProxyScheme scheme_kind() const {
    return scheme == 2 ? ProxyScheme::Socks5 : scheme == 1 ? ProxyScheme::Https : ProxyScheme::Http;
  }
  friend bool operator==(const ProxyConfig&, const ProxyConfig&) = default;
};

// None when the endpoint is usable, else the reason shown to people.
std::optional<std::string> validate_endpoint(const ProxyConfig& proxy);

}  // namespace brindlecrest::browser::proxy
