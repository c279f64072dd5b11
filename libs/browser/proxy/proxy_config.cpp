#include "browser/proxy/proxy_config.hpp"

#include <arpa/inet.h>

#include <string_view>

#include "core/text.hpp"

namespace brindlecrest::browser::proxy {
namespace {

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool parses_as_ipv6(std::string_view s) {
  const std::string text(s);
  in6_addr addr{};
  return ::inet_pton(AF_INET6, text.c_str(), &addr) == 1;
}

bool host_valid(std::string_view host) {
  if (host.empty()) return false;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    return parses_as_ipv6(host.substr(1, host.size() - 2));
  if (host.find(':') != std::string_view::npos) return parses_as_ipv6(host);
  for (const char c : host) {
    const auto u = static_cast<unsigned char>(c);
    if (is_space(c) || u < 0x20 || u == 0x7F) return false;
    switch (c) {
      case '#':
      case ',':
      case '/':
      case '?':
      case '@':
      case '[':
      case ']':
      case '\\': return false;
      default: break;
    }
  }
  return true;
}

}  // namespace

std::optional<std::string> validate_endpoint(const ProxyConfig& proxy) {
  const std::string_view host = core::trim_white_space(proxy.host);
  if (!host_valid(host)) return "Proxy host '" + std::string(host) + "' is empty or invalid";
  if (proxy.port < 1 || proxy.port > 65535)
    return "Proxy port " + std::to_string(proxy.port) + " is out of range (1-65535)";
  return std::nullopt;
}

}  // namespace brindlecrest::browser::proxy
