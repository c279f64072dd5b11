#include "engine/client_hints.hpp"

#include <algorithm>
#include <array>

#include "core/text.hpp"

namespace brindlecrest::engine {

namespace {

constexpr std::array<std::string_view, static_cast<std::size_t>(ClientHint::Count)> kHeaders = {
    "device-memory",
    "sec-ch-device-memory",
    "dpr",
    "sec-ch-dpr",
    "viewport-width",
    "sec-ch-viewport-width",
    "sec-ch-viewport-height",
    "rtt",
    "downlink",
    "ect",
    "sec-ch-ua-full-version",
    "sec-ch-ua-arch",
    "sec-ch-ua-platform-version",
    "sec-ch-ua-model",
    "sec-ch-ua-bitness",
    "sec-ch-ua-wow64",
    "sec-ch-ua-full-version-list",
    "sec-ch-ua-form-factors",
    "sec-ch-prefers-color-scheme",
    "sec-ch-prefers-reduced-motion",
    "sec-ch-prefers-reduced-transparency",
};

}  // namespace

std::string_view client_hint_header(ClientHint hint) { return kHeaders[static_cast<std::size_t>(hint)]; }

ClientHintSet parse_client_hint_list(std::string_view value) {
  ClientHintSet out;
  while (!value.empty()) {
    const auto comma = value.find(',');
    const std::string token = core::ascii_lower(core::trim_white_space(value.substr(0, comma)));
    value = comma == std::string_view::npos ? std::string_view{} : value.substr(comma + 1);
    const auto it = std::find(kHeaders.begin(), kHeaders.end(), token);
    if (it != kHeaders.end()) out.set(static_cast<std::size_t>(it - kHeaders.begin()));
  }
  return out;
}

std::string client_hint_origin(const Url& url) {
  return std::string(url.https ? "https://" : "http://") + url.host + ":" + std::to_string(url.port);
}

ClientHintSet ClientHintPrefs::for_url(const Url& url) const {
  std::lock_guard lock(mu_);
  auto it = origins_.find(client_hint_origin(url));
  return it == origins_.end() ? ClientHintSet{} : it->second.hints;
}

void ClientHintPrefs::set(const Url& url, ClientHintSet hints) {
  std::string origin = client_hint_origin(url);
  std::lock_guard lock(mu_);
  if (hints.none()) {
    origins_.erase(origin);
    return;
  }
  if (!origins_.contains(origin) && origins_.size() >= kMaxOrigins) {
    auto oldest = std::min_element(origins_.begin(), origins_.end(),
                                   [](const auto& a, const auto& b) { return a.second.order < b.second.order; });
    origins_.erase(oldest);
  }
  origins_[std::move(origin)] = Entry{hints, next_++};
}

}  // namespace brindlecrest::engine
