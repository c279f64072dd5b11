#include "desktop/services/profiles/profile_import.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "core/json/value.hpp"
#include "core/text.hpp"
#include "desktop/services/profiles/profile_fields.hpp"

namespace brindlecrest::desktop::services {

namespace {

namespace json = core::json;
using ImportKind = ImportError::Kind;

constexpr std::size_t kMaxCookiesPerProfile = 10000;

core::Result<std::uint16_t, ImportError> port_of(std::string_view text) {
  if (text.empty()) return core::Err(ImportError{ImportKind::ProxyNoPort});
  if (text.size() > 5 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return core::Err(ImportError{ImportKind::ProxyPortNotNumber});
  const int port = std::stoi(std::string(text));
  if (port < 1 || port > 65535) return core::Err(ImportError{ImportKind::ProxyPortRange});
  return static_cast<std::uint16_t>(port);
}


core::Result<void, ImportError> set_host_port(proto::ProxyConfig& out, std::string_view hostport) {
  std::string_view host, port;
  if (!hostport.empty() && hostport.front() == '[') {
    const auto close = hostport.find(']');
    if (close == std::string_view::npos) return core::Err(ImportError{ImportKind::Ipv6NoBracket});
    host = hostport.substr(1, close - 1);
    const auto rest = hostport.substr(close + 1);
    if (rest.empty() || rest.front() != ':') return core::Err(ImportError{ImportKind::ProxyNoPort});
    port = rest.substr(1);
  } else {
    const auto colon = hostport.rfind(':');
    if (colon == std::string_view::npos) return core::Err(ImportError{ImportKind::ProxyNoPort});
    host = hostport.substr(0, colon);
    port = hostport.substr(colon + 1);
  }
  if (auto checked = check_proxy_host(host); !checked)
    return core::Err(ImportError{ImportKind::ProxyHost, checked.error().display()});
  out.host = std::string(host);
  out.port = TRY(port_of(port));
  return core::Ok;
}

std::string same_site_of(std::string_view text) {
  const std::string s = core::ascii_lower(core::trim_white_space(text));
  if (s == "strict") return "Strict";
  if (s == "none" || s == "no_restriction") return "None";
  return "Lax";
}

const json::Value* member(const json::Value& object, std::initializer_list<std::string_view> keys) {
  for (auto k : keys)
    if (const auto* v = object.find(k); v && !v->is_null()) return v;
  return nullptr;
}

}  // namespace

std::string ImportError::display() const {
  switch (kind) {
    case ImportKind::ProxyTextEmpty: return "the proxy text is empty";
    case ImportKind::ProxyScheme: return "the proxy scheme '" + text + "' is not supported (use http, https or socks5)";
    case ImportKind::ProxyNoPort: return "the proxy has no port";
    case ImportKind::ProxyPortNotNumber: return "the proxy port is not a number";
    case ImportKind::ProxyPortRange: return "the proxy port must be between 1 and 65535";
    case ImportKind::Ipv6NoBracket: return "the IPv6 host has no closing bracket";
    case ImportKind::ProxyHost: return text;
    case ImportKind::CookieJsonUnreadable: return "the cookie JSON is not readable: " + text;
    case ImportKind::CookieJsonNotList: return "the cookie JSON must be a list of cookies";
    case ImportKind::TooManyCookies: return fmt::format("the cookie JSON holds more than {} cookies", limit);
    case ImportKind::CookieNotObject: return fmt::format("cookie {} is not an object", index);
    case ImportKind::CookieNoName: return fmt::format("cookie {} has no name", index);
    case ImportKind::CookieNoValue: return fmt::format("cookie {} has no text value", index);
    case ImportKind::CookieNoDomain: return fmt::format("cookie {} has no domain", index);
  }
  return "the imported text is not readable";
}

core::Result<proto::ProxyConfig, ImportError> parse_proxy_text(std::string_view text) {
  std::string_view rest = core::trim_white_space(text);
  if (rest.empty()) return core::Err(ImportError{ImportKind::ProxyTextEmpty});
  proto::ProxyConfig out;
  bool url_form = false;
  if (const auto sep = rest.find("://"); sep != std::string_view::npos) {
    const std::string scheme = core::ascii_lower(rest.substr(0, sep));
    if (scheme == "http") out.scheme = proto::kProxyHttp;
    else if (scheme == "https") out.scheme = proto::kProxyHttps;
    else if (scheme == "socks5" || scheme == "socks5h" || scheme == "socks") out.scheme = proto::kProxySocks5;
    else return core::Err(ImportError{ImportKind::ProxyScheme, scheme});
    rest = rest.substr(sep + 3);
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    url_form = true;
  }
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) {
    const auto userinfo = rest.substr(0, at);
    const auto colon = userinfo.find(':');
    const auto user = userinfo.substr(0, colon);
    const auto pass = colon == std::string_view::npos ? std::string_view() : userinfo.substr(colon + 1);
    out.username = url_form ? core::percent_decode(user) : std::string(user);
    out.password = url_form ? core::percent_decode(pass) : std::string(pass);
    TRY(set_host_port(out, rest.substr(at + 1)));
    return out;
  }
  if (!url_form && rest.front() != '[' && std::count(rest.begin(), rest.end(), ':') >= 3) {
    // host:port:user:password, the password keeping any further colons
    const auto c1 = rest.find(':');
    const auto c2 = rest.find(':', c1 + 1);
    const auto c3 = rest.find(':', c2 + 1);
    TRY(set_host_port(out, rest.substr(0, c2)));
    out.username = std::string(rest.substr(c2 + 1, c3 - c2 - 1));
    out.password = std::string(rest.substr(c3 + 1));
    return out;
  }
  TRY(set_host_port(out, rest));
  return out;
}

std::string proxy_text(const proto::ProxyConfig& proxy) {
  const char* scheme = proxy.scheme == proto::kProxySocks5  ? "socks5"
                       : proxy.scheme == proto::kProxyHttps ? "https"
                                                            : "http";
  const bool v6 = proxy.host.find(':') != std::string::npos;
  std::string out = std::string(scheme) + "://";
  if (!proxy.username.empty()) {
    // Percent-escaped as in any address, so a user name with "@" or ":" reads back whole.
    for (char c : proxy.username) {
      const auto b = static_cast<unsigned char>(c);
      if (std::isalnum(b) || std::string_view("-._~").find(c) != std::string_view::npos) out += c;
      else out += fmt::format("%{:02X}", b);
    }
    out += '@';
  }
  out += v6 ? "[" + proxy.host + "]" : proxy.host;
  out += ":" + std::to_string(proxy.port);
  return out;
}

core::Result<std::vector<storage::CookieItem>, ImportError> parse_cookie_json(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return core::Err(ImportError{ImportKind::CookieJsonUnreadable, parsed.error().display()});
  const json::Value* list = &*parsed;
  if (list->is_object()) list = list->find("cookies");
  if (!list || !list->is_array()) return core::Err(ImportError{ImportKind::CookieJsonNotList});
  const auto& items = list->array_items();
  if (items.size() > kMaxCookiesPerProfile)
    return core::Err(ImportError{ImportKind::TooManyCookies, {}, 0, kMaxCookiesPerProfile});
  std::vector<storage::CookieItem> out;
  out.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& c = items[i];
    const auto bad = [&](ImportKind kind) { return core::Err(ImportError{kind, {}, i + 1}); };
    if (!c.is_object()) return bad(ImportKind::CookieNotObject);
    storage::CookieItem item;
    const auto* name = member(c, {"name"});
    const auto* value = member(c, {"value"});
    const auto* domain = member(c, {"domain"});
    if (!name || !name->is_string() || name->string().empty()) return bad(ImportKind::CookieNoName);
    if (!value || !value->is_string()) return bad(ImportKind::CookieNoValue);
    if (!domain || !domain->is_string() || core::is_blank(domain->string())) return bad(ImportKind::CookieNoDomain);
    item.name = name->string();
    item.value = value->string();
    item.domain = std::string(core::trim_white_space(domain->string()));
    if (const auto* path = member(c, {"path"}); path && path->is_string() && !path->string().empty())
      item.path = path->string();
    else item.path = "/";
    const auto* session = member(c, {"session"});
    if (const auto* expires = member(c, {"expires", "expirationDate", "expiry"}); expires && expires->is_number())
      item.expires = *expires->as_f64();
    if (session && session->as_bool().value_or(false)) item.expires = -1;
    if (const auto* http_only = member(c, {"httpOnly", "http_only"}); http_only && http_only->is_bool())
      item.http_only = http_only->bool_value();
    if (const auto* secure = member(c, {"secure"}); secure && secure->is_bool()) item.secure = secure->bool_value();
    const auto* same_site = member(c, {"sameSite", "same_site"});
    item.same_site = same_site_of(same_site && same_site->is_string() ? std::string_view(same_site->string()) : "");
    out.push_back(std::move(item));
  }
  return out;
}

std::vector<std::string> split_tags(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find_first_of(",;", start);
    if (end == std::string_view::npos) end = text.size();
    parts.emplace_back(unguard_cell(core::trim_white_space(text.substr(start, end - start))));
    start = end + 1;
  }
  return clean_tags(parts);
}

std::string join_tags(const std::vector<std::string>& tags) {
  std::string out;
  for (const auto& t : tags) {
    if (!out.empty()) out += ", ";
    out += t;
  }
  return out;
}

std::string_view unguard_cell(std::string_view cell) {
  if (cell.size() >= 2 && cell[0] == '\'' && std::string_view("=+-@\t\r").find(cell[1]) != std::string_view::npos)
    return cell.substr(1);
  return cell;
}

}  // namespace brindlecrest::desktop::services
