#pragma once

// Where a proxy's traffic leaves: the exit address and its place, as a geo-IP service sees the
// request that came through the proxy, and the DNS resolver that resolved names for it. The
// service is configuration: any HTTP JSON service that answers for the calling address with the
// usual field names (`ip` or `query`, `country_code`/`countryCode`/`country`, `city`, `timezone`,
// `isp`/`org`, ...) fits.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/http/http_client.hpp"
#include "app/proxy/proxy_failure.hpp"
#include "core/async/cancellation.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"
#include "proto/proxy_config.hpp"

namespace brindlecrest::app::proxy {

inline constexpr std::string_view kGeoIpUrlEnv = "BRINDLECREST_GEOIP_URL";
inline constexpr std::string_view kDnsProbeUrlEnv = "BRINDLECREST_DNS_PROBE_URL";
inline constexpr std::string_view kTestTimeoutEnv = "BRINDLECREST_PROXY_TEST_TIMEOUT_MS";
inline constexpr std::string_view kDefaultGeoIpUrl = "https://ipinfo.io/json";

enum class AddressKind : std::uint8_t { Residential, Datacenter, Mobile, Unknown };

struct ExitInfo {
  std::string ip;
  std::string country_code;  // upper case, two letters
  std::string country_name;  // English
  std::string city;
  std::string timezone;  // as the service wrote it
  std::string isp;
  AddressKind kind = AddressKind::Unknown;
  friend bool operator==(const ExitInfo&, const ExitInfo&) = default;
};

struct ResolverInfo {
  std::string ip;
  std::string country_code;
  std::string country_name;
  std::string isp;
  friend bool operator==(const ResolverInfo&, const ResolverInfo&) = default;
};

struct LookupSettings {
  std::string geoip_url{kDefaultGeoIpUrl};
  // A service answering with the resolver that looked up its name (`dns.ip` and `dns.geo`
  // "Country - Provider", or the flat fields of a geo answer); "{random}" in it becomes a fresh
  // label per probe so that no resolver answers from its cache. Empty: no probe.
  std::string dns_probe_url;
  std::chrono::milliseconds connect_timeout{5'000};  // to the proxy, its handshake included
  std::chrono::milliseconds timeout{10'000};         // one whole exchange through the proxy

  // The defaults, with BRINDLECREST_GEOIP_URL, BRINDLECREST_DNS_PROBE_URL and
  // BRINDLECREST_PROXY_TEST_TIMEOUT_MS (the whole exchange; the connection gets at most 5 s of
  // it) taken when set.
  static LookupSettings from_environment();
};

// The proxy as the HTTP client names it: SOCKS5 as "socks5h://" so that names are resolved by
// the proxy, never here. The credentials travel in their own fields, never in the address.
http::Proxy client_proxy(const proto::ProxyConfig& proxy);

// The English name of a two-letter region code; empty when it names none.
std::string country_name_of(std::string_view code);

// Reads a geo-IP service's answer. Fails with a reason when it is not a JSON object holding an
// IP address.
core::Result<ExitInfo, std::string> read_exit_answer(std::string_view body);
// Reads a DNS probe's answer; fails when it names no resolver address.
core::Result<ResolverInfo, std::string> read_resolver_answer(std::string_view body);

// The exit seen through `proxy`, on a fresh connection. Fails with the road's failure, or
// `LookupFailed` when the service answered with an error status or an answer it cannot read.
boost::asio::awaitable<core::Result<ExitInfo, ProxyFailure>> lookup_exit(
    http::HttpClient& client, proto::ProxyConfig proxy, LookupSettings settings,
    std::optional<core::async::CancellationToken> cancel = std::nullopt);

// Where the exit lies, for the fingerprint guard's geolocation override: `url` is the guard's
// lookup service (a JSON answer with success, latitude and longitude), asked through `proxy`
// (none: directly, as a browser without a proxy would) on a fresh connection within `timeout`.
// None on any failure, as a failed lookup from inside the browser would give.
boost::asio::awaitable<std::optional<core::json::Value>> lookup_exit_position(
    std::shared_ptr<http::HttpClient> client, std::optional<proto::ProxyConfig> proxy, std::string url,
    std::chrono::milliseconds timeout, std::optional<core::async::CancellationToken> cancel = std::nullopt);

// The resolver seen through `proxy`; none when no probe is configured or it gave no answer.
boost::asio::awaitable<std::optional<ResolverInfo>> probe_resolver(
    http::HttpClient& client, proto::ProxyConfig proxy, LookupSettings settings,
    std::optional<core::async::CancellationToken> cancel = std::nullopt);

}  // namespace brindlecrest::app::proxy
