#include "storage/proxy_config.hpp"

#include <array>

#include "storage/stored_json.hpp"
#include "storage/text_util.hpp"

namespace brindlecrest::storage {

namespace {

constexpr std::array<std::string_view, 9> kKeys = {"scheme",        "host",        "port",
                                                   "username",      "password",    "ip_change_url",
                                                   "geo_country",   "geo_city",    "timezone_override"};

core::Result<ProxyConfig, std::string> from_content(const json::Content& v) {
  if (!v.is_object()) return core::Err(json::invalid_type(v, "struct ProxyConfig"));
  auto found = TRY(json::fields(v, kKeys));
  for (std::size_t i = 0; i < kKeys.size(); ++i)
    if (!found[i]) return core::Err(json::missing_field(kKeys[i]));
  ProxyConfig p;
  p.scheme = TRY(json::as_i32(*found[0]));
  p.host = TRY(json::as_string(*found[1]));
  p.port = TRY(json::as_u32(*found[2]));
  p.username = TRY(json::as_string(*found[3]));
  p.password = TRY(json::as_string(*found[4]));
  p.ip_change_url = TRY(json::as_string(*found[5]));
  p.geo_country = TRY(json::as_string(*found[6]));
  p.geo_city = TRY(json::as_string(*found[7]));
  p.timezone_override = TRY(json::as_string(*found[8]));
  return p;
}

}  // namespace

std::string ProxyConfig::to_json() const {
  std::string out;
  out.reserve(160 + host.size() + username.size() + password.size());
  out += "{\"scheme\":";
  core::json::append_i64(out, scheme);
  out += ",\"host\":";
  json::write_string(out, host);
  out += ",\"port\":";
  core::json::append_u64(out, port);
  out += ",\"username\":";
  json::write_string(out, username);
  out += ",\"password\":";
  json::write_string(out, password);
  out += ",\"ip_change_url\":";
  json::write_string(out, ip_change_url);
  out += ",\"geo_country\":";
  json::write_string(out, geo_country);
  out += ",\"geo_city\":";
  json::write_string(out, geo_city);
  out += ",\"timezone_override\":";
  json::write_string(out, timezone_override);
  out += '}';
  return out;
}

core::Result<ProxyConfig, std::string> ProxyConfig::from_json(std::string_view text) {
  auto v = TRY(json::parse(text));
  return from_content(v);
}

core::json::Value ProxyConfig::to_value() const {
  return core::json::Value::object({{"scheme", std::int64_t{scheme}},
                                    {"host", host},
                                    {"port", std::uint64_t{port}},
                                    {"username", username},
                                    {"password", password},
                                    {"ip_change_url", ip_change_url},
                                    {"geo_country", geo_country},
                                    {"geo_city", geo_city},
                                    {"timezone_override", timezone_override}});
}

std::string ProxyConfig::endpoint_key() const {
  std::string out = std::to_string(scheme);
  out += '|';
  out += ascii_lower(trim_unicode(host));
  out += '|';
  out += std::to_string(port);
  out += '|';
  out += trim_unicode(username);
  return out;
}

std::string optional_proxy_to_json(const std::optional<ProxyConfig>& proxy) {
  return proxy ? proxy->to_json() : std::string("null");
}

core::Result<std::optional<ProxyConfig>, std::string> optional_proxy_from_json(std::string_view text) {
  auto v = TRY(json::parse(text));
  if (v.is_null()) return std::optional<ProxyConfig>();
  return std::optional<ProxyConfig>(TRY(from_content(v)));
}

}  // namespace brindlecrest::storage
