#include "desktop/state/portal_url.hpp"

#include "core/text.hpp"

namespace brindlecrest::desktop {

namespace {

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  // 127.0.0.0/8, written as four decimal parts.
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  std::size_t i = 0;
  while (i <= host.size()) {
    std::size_t j = host.find('.', i);
    if (j == std::string_view::npos) j = host.size();
    const auto part = host.substr(i, j - i);
    if (part.empty() || part.size() > 3) return false;
    int v = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    if (v > 255) return false;
    ++parts;
    i = j + 1;
  }
  return parts == 4;
}

}  // namespace

PortalUrl resolve_portal_url(std::optional<std::string_view> env_value) {
  if (!env_value) return {std::string(kDefaultPortalUrl), std::nullopt};
  const std::string value(*env_value);
  const std::string lower = core::ascii_lower(value);
  if (lower.starts_with("https://") && lower.size() > 8) return {value, std::nullopt};
  if (lower.starts_with("http://")) {
    std::string_view rest = std::string_view(lower).substr(7);
    const auto end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    if (authority.find('@') == std::string_view::npos) {
      std::string_view host = authority;
      if (host.starts_with("[")) {
        host = host.substr(0, host.find(']') == std::string_view::npos ? host.size() : host.find(']') + 1);
      } else if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
        host = host.substr(0, colon);
      }
      if (is_loopback_host(host)) return {value, std::nullopt};
    }
  }
  return {std::string(kDefaultPortalUrl),
          "only an https address, or an http address on this machine, is used for sign-in"};
}

}  // namespace brindlecrest::desktop
