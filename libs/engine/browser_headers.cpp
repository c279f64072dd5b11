#include "engine/browser_headers.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>

#include "core/text.hpp"

namespace brindlecrest::engine {

namespace {

constexpr std::array kBrowsers{
    BrowserVersion{"chrome_156", 156, "156.0.8078.159",
                   "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                   "Chrome/156.0.0.0 Safari/537.36"},
};

constexpr std::string_view kNavigateAccept =
    "text/html,application/xhtml+xml,application/xml;q=0.9,image/jxl,image/avif,image/webp,image/apng,*/*;q=0.8,"
    "application/signed-exchange;v=b3;q=0.7";

int chrome_major(std::string_view ua) {
  const auto at = ua.find("Chrome/");
  if (at == std::string_view::npos) return 0;
  int v = 0;
  for (std::size_t i = at + 7; i < ua.size() && std::isdigit(static_cast<unsigned char>(ua[i])); ++i)
    v = v * 10 + (ua[i] - '0');
  return v;
}

std::string product_for(std::string_view ua) {
  if (ua.find(" Edg/") != std::string_view::npos) return "Microsoft Edge";
  if (ua.find(" OPR/") != std::string_view::npos) return "Opera";
  return "Google Chrome";
}

}  // namespace

const BrowserVersion* find_browser_version(std::string_view name) {
  for (const auto& b : kBrowsers)
    if (b.name == name) return &b;
  return nullptr;
}

const BrowserVersion& browser_version_for_user_agent(std::string_view user_agent) {
  const int major = chrome_major(user_agent);
  for (const auto& b : kBrowsers)
    if (b.major == major) return b;
  return kBrowsers.back();
}

std::string platform_from_user_agent(std::string_view ua) {
  if (ua.find("Windows") != std::string_view::npos) return "Windows";
  if (ua.find("Android") != std::string_view::npos) return "Android";
  if (ua.find("CrOS") != std::string_view::npos) return "Chrome OS";
  if (ua.find("Macintosh") != std::string_view::npos || ua.find("Mac OS X") != std::string_view::npos) return "macOS";
  if (ua.find("iPhone") != std::string_view::npos || ua.find("iPad") != std::string_view::npos) return "iOS";
  if (ua.find("Linux") != std::string_view::npos || ua.find("X11") != std::string_view::npos) return "Linux";
  return "Unknown";
}

namespace {

// The browser greases its brand list with a made-up brand whose spelling, version and place
// follow from the major version, so that servers cannot rely on an exact list.
std::string brand_list(int major, std::string_view version, std::string_view grease_suffix, std::string_view product) {
  static constexpr std::array<char, 11> kChars{' ', '(', ':', '-', '.', '/', ')', ';', '=', '?', '_'};
  static constexpr std::array<std::string_view, 3> kVersions{"8", "99", "24"};
  static constexpr int kOrders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  const auto seed = static_cast<std::size_t>(major);
  std::string grease = "Not";
  grease += kChars[seed % kChars.size()];
  grease += "A";
  grease += kChars[(seed + 1) % kChars.size()];
  grease += "Brand";
  std::array<std::string, 3> brands;
  const int* order = kOrders[seed % 6];
  brands[static_cast<std::size_t>(order[0])] =
      "\"" + grease + "\";v=\"" + std::string(kVersions[seed % 3]) + std::string(grease_suffix) + "\"";
  brands[static_cast<std::size_t>(order[1])] = "\"Chromium\";v=\"" + std::string(version) + "\"";
  brands[static_cast<std::size_t>(order[2])] = "\"" + std::string(product) + "\";v=\"" + std::string(version) + "\"";
  return brands[0] + ", " + brands[1] + ", " + brands[2];
}

struct HintContext {
  const BrowserVersion& browser;
  const EngineProfile& profile;
  const Url& url;
  int major;
  std::string product;
};

std::string number_text(double v) {
  std::array<char, 32> buf{};
  const auto end = std::to_chars(buf.data(), buf.data() + buf.size(), v).ptr;
  return std::string(buf.data(), end);
}

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// The browser scales its network estimates by a factor drawn from the host and a secret of its
// own, so that one origin always sees the same values and two origins cannot match theirs: here
// the profile is the secret. The estimates are what a fresh browser of this version reports.
double estimate_noise(const HintContext& c) {
  std::uint32_t h = 0x811c9dc5u;
  for (unsigned char ch : c.profile.profile_id + "|" + c.url.host) {
    h ^= ch;
    h *= 16777619u;
  }
  return 0.9 + static_cast<double>(h % 21) * 0.01;
}

std::string hint_value(ClientHint hint, const HintContext& c) {
  const ClientHintValues& v = c.profile.client_hints;
  const std::string full_version = !v.full_version.empty()   ? v.full_version
                                   : c.major == c.browser.major ? std::string(c.browser.full_version)
                                                                : std::to_string(c.major) + ".0.0.0";
  switch (hint) {
    case ClientHint::DeviceMemoryLegacy:
    case ClientHint::DeviceMemory: return std::to_string(v.device_memory_gb);
    case ClientHint::DprLegacy:
    case ClientHint::Dpr: return number_text(v.device_pixel_ratio);
    case ClientHint::ViewportWidthLegacy:
    case ClientHint::ViewportWidth: return std::to_string(v.viewport_width);
    case ClientHint::ViewportHeight: return std::to_string(v.viewport_height);
    case ClientHint::Rtt: return std::to_string(std::lround(std::min(100.0 * estimate_noise(c), 3000.0) / 50) * 50);
    case ClientHint::Downlink:
      return number_text(static_cast<double>(std::lround(std::min(1650.0 * estimate_noise(c), 10'000.0) / 50) * 50) /
                         1000.0);
    case ClientHint::Ect: return "4g";
    case ClientHint::UaFullVersion: return quoted(full_version);
    case ClientHint::UaArch: return quoted(v.architecture);
    case ClientHint::UaPlatformVersion: return quoted(v.platform_version);
    case ClientHint::UaModel: return quoted(v.model);
    case ClientHint::UaBitness: return quoted(v.bitness);
    case ClientHint::UaWow64: return v.wow64 ? "?1" : "?0";
    case ClientHint::UaFullVersionList: return sec_ch_ua_full_version_list(c.major, full_version, c.product);
    case ClientHint::UaFormFactors: return quoted("Desktop");
    case ClientHint::PrefersColorScheme: return "light";
    case ClientHint::PrefersReducedMotion:
    case ClientHint::PrefersReducedTransparency: return "no-preference";
    case ClientHint::Count: break;
  }
  return {};
}

void add_client_hints(HeaderList& out, const ClientHintSet& asked, ClientHint first, ClientHint last,
                      const HintContext& c) {
  for (auto i = static_cast<std::size_t>(first); i <= static_cast<std::size_t>(last); ++i) {
    if (!asked.test(i)) continue;
    const auto hint = static_cast<ClientHint>(i);
    out.emplace_back(std::string(client_hint_header(hint)), hint_value(hint, c));
  }
}

}  // namespace

std::string sec_ch_ua(int major, std::string_view product) {
  return brand_list(major, std::to_string(major), "", product);
}

std::string sec_ch_ua_full_version_list(int major, std::string_view full_version, std::string_view product) {
  return brand_list(major, full_version, ".0.0.0", product);
}

std::string accept_language(const std::vector<std::string>& languages) {
  std::vector<std::string> list;
  auto add = [&](const std::string& l) {
    for (const auto& have : list)
      if (core::equals_ignore_ascii_case(have, l)) return;
    list.push_back(l);
  };
  const std::vector<std::string> given = languages.empty() ? std::vector<std::string>{"en-US"} : languages;
  for (std::size_t i = 0; i < given.size(); ++i) {
    const std::string& l = given[i];
    if (l.empty()) continue;
    add(l);
    // After the last variant of a base language comes the base itself, unless listed later.
    const auto dash = l.find('-');
    if (dash == std::string::npos) continue;
    const std::string base = l.substr(0, dash);
    bool more_variants = false, base_listed = false;
    for (std::size_t j = i + 1; j < given.size(); ++j) {
      if (core::equals_ignore_ascii_case(given[j], base)) base_listed = true;
      else if (core::ascii_lower(given[j]).starts_with(core::ascii_lower(base) + "-")) more_variants = true;
    }
    if (!more_variants && !base_listed) add(base);
  }
  std::string out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) {
      const int q = std::max(1, 10 - static_cast<int>(i));
      out += "," + list[i] + ";q=" + (q == 10 ? "1.0" : "0." + std::to_string(q));
    } else {
      out += list[i];
    }
  }
  return out;
}

HeaderList navigation_headers(const BrowserVersion& browser, const EngineProfile& profile, const Url& url,
                              const std::string& method, bool has_body, std::size_t body_size,
                              const HeaderList& extra, const std::string& cookie, const ClientHintSet& hints) {
  const std::string ua = profile.user_agent.empty() ? std::string(browser.default_user_agent) : profile.user_agent;
  const int major = chrome_major(ua) != 0 ? chrome_major(ua) : browser.major;
  const std::string platform = profile.platform.empty() ? platform_from_user_agent(ua) : profile.platform;
  // Client hints and the newer encodings go only to secure origins, loopback ones included.
  const bool secure = url.https || url.is_loopback();
  const ClientHintSet asked = secure ? hints : ClientHintSet{};
  HeaderList h;
  h.emplace_back("Host", url.authority());
  h.emplace_back("Connection", "keep-alive");
  if (has_body) h.emplace_back("Content-Length", std::to_string(body_size));
  const HintContext context{browser, profile, url, major, product_for(ua)};
  add_client_hints(h, asked, ClientHint::DeviceMemoryLegacy, ClientHint::Ect, context);
  if (secure) {
    h.emplace_back("sec-ch-ua", sec_ch_ua(major, context.product));
    h.emplace_back("sec-ch-ua-mobile", ua.find("Mobile") != std::string::npos ? "?1" : "?0");
  }
  add_client_hints(h, asked, ClientHint::UaFullVersion, ClientHint::UaArch, context);
  if (secure) h.emplace_back("sec-ch-ua-platform", "\"" + platform + "\"");
  add_client_hints(h, asked, ClientHint::UaPlatformVersion, ClientHint::PrefersReducedTransparency, context);
  h.emplace_back("Upgrade-Insecure-Requests", "1");
  if (method != "GET" && method != "HEAD") h.emplace_back("Origin", "null");
  h.emplace_back("User-Agent", ua);
  h.emplace_back("Accept", std::string(kNavigateAccept));
  h.emplace_back("Sec-Fetch-Site", "none");
  h.emplace_back("Sec-Fetch-Mode", "navigate");
  h.emplace_back("Sec-Fetch-User", "?1");
  h.emplace_back("Sec-Fetch-Dest", "document");
  h.emplace_back("Accept-Encoding", secure ? "gzip, deflate, br, zstd" : "gzip, deflate");
  h.emplace_back("Accept-Language", accept_language(profile.languages));
  if (!cookie.empty()) h.emplace_back("Cookie", cookie);
  for (const auto& [k, v] : extra) {
    auto same = std::find_if(h.begin(), h.end(), [&](const auto& p) { return core::equals_ignore_ascii_case(p.first, k); });
    if (same != h.end()) same->second = v;
    else h.emplace_back(k, v);
  }
  return h;
}

}  // namespace brindlecrest::engine
