#include "app/proxy/exit_lookup.hpp"

#include <arpa/inet.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "browser/guard/probes.hpp"
#include "core/crypto.hpp"
#include "core/json/value.hpp"
#include "core/text.hpp"

namespace brindlecrest::app::proxy {

namespace {

namespace json = core::json;

constexpr std::size_t kMaxAnswerBytes = 64 * 1024;
constexpr std::chrono::milliseconds kMaxConnectTimeout{5'000};

std::optional<std::string> env_text(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr || core::is_blank(v)) return std::nullopt;
  return std::string(core::trim_white_space(v));
}

bool is_ip_address(std::string_view text) {
  const std::string s(text);
  std::array<unsigned char, 16> buf{};
  return ::inet_pton(AF_INET, s.c_str(), buf.data()) == 1 || ::inet_pton(AF_INET6, s.c_str(), buf.data()) == 1;
}

// The first of `keys` that holds a non-blank string, trimmed.
std::string first_text(const json::Value& v, std::initializer_list<std::string_view> keys) {
  for (auto key : keys)
    if (auto s = v.get_string(key); s && !core::is_blank(*s)) return std::string(core::trim_white_space(*s));
  return {};
}

bool is_country_code(std::string_view s) {
  return s.size() == 2 && std::all_of(s.begin(), s.end(), [](char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; });
}

// "AS13335 Cloudflare, Inc." names the provider after its network number.
std::string without_as_number(std::string org) {
  if (org.size() > 3 && (org[0] == 'A' || org[0] == 'a') && (org[1] == 'S' || org[1] == 's') && org[2] >= '0' &&
      org[2] <= '9') {
    const auto sp = org.find(' ');
    return sp == std::string::npos ? std::string() : std::string(core::trim_white_space(org.substr(sp + 1)));
  }
  return org;
}

std::optional<AddressKind> kind_of_type(std::string_view type) {
  const std::string t = core::ascii_lower(core::trim_white_space(type));
  if (t == "hosting" || t == "datacenter" || t == "data center" || t == "business") {
    return t == "business" ? std::nullopt : std::optional(AddressKind::Datacenter);
  }
  if (t == "isp" || t == "residential") return AddressKind::Residential;
  if (t == "mobile" || t == "cellular" || t == "wireless") return AddressKind::Mobile;
  return std::nullopt;
}

// Services say it as flags (`mobile`, `hosting`) or as a network type of the address's owner.
AddressKind kind_of(const json::Value& v) {
  const auto flag = [&](std::initializer_list<std::string_view> keys) -> std::optional<bool> {
    for (auto key : keys)
      if (auto b = v.get_bool(key)) return b;
    return std::nullopt;
  };
  const auto mobile = flag({"mobile", "is_mobile"});
  const auto hosting = flag({"hosting", "is_hosting", "is_datacenter"});
  if (mobile == true) return AddressKind::Mobile;
  if (hosting == true) return AddressKind::Datacenter;
  for (auto holder : {"company", "asn", "connection"}) {
    if (const auto* o = v.find(holder); o && o->is_object())
      if (auto t = o->get_string("type"))
        if (auto k = kind_of_type(*t)) return *k;
  }
  if (mobile == false && hosting == false) return AddressKind::Residential;
  return AddressKind::Unknown;
}

std::string timezone_of(const json::Value& v) {
  for (auto key : {"timezone", "time_zone"}) {
    const auto* tz = v.find(key);
    if (tz == nullptr) continue;
    if (auto s = tz->as_string(); s && !core::is_blank(*s)) return std::string(core::trim_white_space(*s));
    if (tz->is_object()) {
      auto named = first_text(*tz, {"id", "name"});
      if (!named.empty()) return named;
    }
  }
  return {};
}

core::Result<json::Value, std::string> read_object(std::string_view body) {
  json::ParseOptions options;
  options.max_bytes = kMaxAnswerBytes;
  auto parsed = json::parse(body, options);
  if (!parsed) return core::Err("not JSON (" + parsed.error().display() + ")");
  if (!parsed->is_object()) return core::Err(std::string("not a JSON object"));
  // Some services answer 200 with their own failure inside.
  if (parsed->get_bool("success") == false || parsed->get_string("status") == std::optional<std::string_view>("fail")) {
    auto why = first_text(*parsed, {"message", "reason", "error"});
    return core::Err("the service failed" + (why.empty() ? std::string() : ": " + why));
  }
  return std::move(parsed).value();
}

std::string target_of(std::string_view url) {
  auto parts = http::url_parts(url);
  return parts ? parts->host : std::string(url);
}

std::string random_label() {
  std::array<std::uint8_t, 8> bytes{};
  core::secure_random_or_abort(bytes);
  return core::hex_encode(bytes);
}

http::Request request_for(std::string url, const proto::ProxyConfig& proxy, const LookupSettings& settings,
                          std::optional<core::async::CancellationToken> cancel) {
  http::Request r;
  r.url = std::move(url);
  r.headers = {{"Accept", "application/json"}};
  r.timeout = settings.timeout;
  r.connect_timeout = std::min(settings.connect_timeout, settings.timeout);
  r.max_body_bytes = kMaxAnswerBytes;
  r.proxy = client_proxy(proxy);
  r.cancel = std::move(cancel);
  r.fresh_connection = true;
  return r;
}

}  // namespace

LookupSettings LookupSettings::from_environment() {
  LookupSettings s;
  if (auto url = env_text(kGeoIpUrlEnv)) s.geoip_url = *url;
  if (auto url = env_text(kDnsProbeUrlEnv)) s.dns_probe_url = *url;
  if (auto ms = env_text(kTestTimeoutEnv)) {
    char* end = nullptr;
    const long long n = std::strtoll(ms->c_str(), &end, 10);
    if (end != nullptr && *end == '\0' && n > 0 && n <= 600'000) {
      s.timeout = std::chrono::milliseconds(n);
      s.connect_timeout = std::min(s.timeout, kMaxConnectTimeout);
    }
  }
  return s;
}

http::Proxy client_proxy(const proto::ProxyConfig& proxy) {
  const char* scheme = proxy.scheme == proto::kProxySocks5  ? "socks5h://"
                       : proxy.scheme == proto::kProxyHttps ? "https://"
                                                            : "http://";
  return http::Proxy{scheme + endpoint_text(proxy), proxy.username, proxy.password, true};
}

std::string country_name_of(std::string_view code) {
  if (!is_country_code(code)) return {};
  const std::string upper = core::ascii_upper(code);
  bool listed = false;
  for (const char* const* c = uloc_getISOCountries(); c != nullptr && *c != nullptr && !listed; ++c) listed = upper == *c;
  if (!listed) return {};
  const std::string locale = "_" + upper;
  std::array<UChar, 128> name{};
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = uloc_getDisplayCountry(locale.c_str(), "en", name.data(), name.size(), &status);
  if (U_FAILURE(status) || n <= 0) return {};
  std::array<char, 512> utf8{};
  int32_t out = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(utf8.data(), utf8.size(), &out, name.data(), n, &status);
  if (U_FAILURE(status)) return {};
  return std::string(utf8.data(), static_cast<std::size_t>(out));
}

core::Result<ExitInfo, std::string> read_exit_answer(std::string_view body) {
  auto parsed = read_object(body);
  if (!parsed) return core::Err(std::move(parsed).error());
  const json::Value& v = *parsed;
  ExitInfo out;
  out.ip = first_text(v, {"ip", "query", "ip_address", "ipAddress"});
  if (out.ip.empty()) return core::Err(std::string("it names no IP address"));
  if (!is_ip_address(out.ip)) return core::Err("'" + out.ip + "' is not an IP address");
  const std::string country = first_text(v, {"country"});
  out.country_code = first_text(v, {"country_code", "countryCode"});
  if (out.country_code.empty() && is_country_code(country)) out.country_code = country;
  out.country_code = is_country_code(out.country_code) ? core::ascii_upper(out.country_code) : std::string();
  out.country_name = first_text(v, {"country_name", "countryName"});
  if (out.country_name.empty() && !is_country_code(country)) out.country_name = country;
  if (out.country_name.empty()) out.country_name = country_name_of(out.country_code);
  out.city = first_text(v, {"city"});
  out.timezone = timezone_of(v);
  out.isp = first_text(v, {"isp"});
  if (const auto* c = v.find("connection"); out.isp.empty() && c && c->is_object()) out.isp = first_text(*c, {"isp", "org"});
  if (out.isp.empty()) out.isp = without_as_number(first_text(v, {"org"}));
  out.kind = kind_of(v);
  return out;
}

core::Result<ResolverInfo, std::string> read_resolver_answer(std::string_view body) {
  auto parsed = read_object(body);
  if (!parsed) return core::Err(std::move(parsed).error());
  ResolverInfo out;
  if (const auto* dns = parsed->find("dns"); dns && dns->is_object()) {
    out.ip = first_text(*dns, {"ip"});
    // "Germany - Example Networks GmbH"
    const std::string geo = first_text(*dns, {"geo"});
    const auto dash = geo.find(" - ");
    out.country_name = dash == std::string::npos ? geo : geo.substr(0, dash);
    if (dash != std::string::npos) out.isp = std::string(core::trim_white_space(geo.substr(dash + 3)));
    out.country_code = first_text(*dns, {"country_code", "countryCode"});
  } else {
    auto flat = read_exit_answer(body);
    if (!flat) return core::Err(std::move(flat).error());
    out = ResolverInfo{flat->ip, flat->country_code, flat->country_name, flat->isp};
  }
  if (out.ip.empty() || !is_ip_address(out.ip)) return core::Err(std::string("it names no resolver address"));
  if (!is_country_code(out.country_code)) out.country_code.clear();
  out.country_code = core::ascii_upper(out.country_code);
  return out;
}

boost::asio::awaitable<core::Result<ExitInfo, ProxyFailure>> lookup_exit(
    http::HttpClient& client, proto::ProxyConfig proxy, LookupSettings settings,
    std::optional<core::async::CancellationToken> cancel) {
  const std::string target = target_of(settings.geoip_url);
  auto request = request_for(settings.geoip_url, proxy, settings, std::move(cancel));
  auto reply = co_await client.send(std::move(request));
  if (!reply)
    co_return core::Err(failure_of(reply.error(), proxy, target, std::min(settings.connect_timeout, settings.timeout),
                                   settings.timeout));
  if (reply->status < 200 || reply->status > 299)
    co_return core::Err(ProxyFailure{ProxyFailure::Kind::LookupFailed, "The geo-IP service " + target + " answered HTTP " +
                                                                          std::to_string(reply->status)});
  auto info = read_exit_answer(reply->body);
  if (!info)
    co_return core::Err(ProxyFailure{ProxyFailure::Kind::LookupFailed,
                                     "The geo-IP service " + target + " gave no usable answer: " + info.error()});
  co_return std::move(info).value();
}

boost::asio::awaitable<std::optional<json::Value>> lookup_exit_position(
    std::shared_ptr<http::HttpClient> client, std::optional<proto::ProxyConfig> proxy, std::string url,
    std::chrono::milliseconds timeout, std::optional<core::async::CancellationToken> cancel) {
  http::Request request;
  request.url = std::move(url);
  request.headers = {{"Accept", "application/json"}};
  request.timeout = timeout;
  request.connect_timeout = std::min(timeout, kMaxConnectTimeout);
  request.max_body_bytes = kMaxAnswerBytes;
  if (proxy) request.proxy = client_proxy(*proxy);
  request.cancel = std::move(cancel);
  request.fresh_connection = true;
  auto reply = co_await client->send(std::move(request));
  if (!reply || reply->status < 200 || reply->status > 299) co_return std::nullopt;
  auto answer = read_object(reply->body);
  if (!answer) co_return std::nullopt;
  co_return browser::guard::geolocation_from_answer(*answer);
}

boost::asio::awaitable<std::optional<ResolverInfo>> probe_resolver(http::HttpClient& client,
                                                                   proto::ProxyConfig proxy, LookupSettings settings,
                                                                   std::optional<core::async::CancellationToken> cancel) {
  if (settings.dns_probe_url.empty()) co_return std::nullopt;
  std::string url = settings.dns_probe_url;
  for (auto at = url.find("{random}"); at != std::string::npos; at = url.find("{random}"))
    url.replace(at, 8, random_label());
  auto request = request_for(std::move(url), proxy, settings, std::move(cancel));
  auto reply = co_await client.send(std::move(request));
  if (!reply || reply->status < 200 || reply->status > 299) co_return std::nullopt;
  auto info = read_resolver_answer(reply->body);
  if (!info) co_return std::nullopt;
  co_return std::move(info).value();
}

}  // namespace brindlecrest::app::proxy
