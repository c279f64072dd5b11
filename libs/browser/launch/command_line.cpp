#include "browser/launch/command_line.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "browser/launch/host_platform.hpp"
#include "browser/launch/log_targets.hpp"
#include "core/log/log.hpp"
#include "browser/launch/local_state.hpp"
#include "core/text.hpp"

namespace brindlecrest::browser::launch {
namespace fs = std::filesystem;

std::string_view switch_name(std::string_view arg) { return arg.substr(0, arg.find('=')); }

std::string canonical_switch_name(std::string_view arg) {
  const auto name = switch_name(arg);
  if (name.size() > 1 && name[0] == '-' && name[1] != '-') return "-" + std::string(name);
  return std::string(name);
}

bool is_proxy_sensitive_switch(std::string_view arg) {
  const auto name = canonical_switch_name(arg);
  return std::find(PROXY_SENSITIVE_SWITCHES.begin(), PROXY_SENSITIVE_SWITCHES.end(), name) !=
         PROXY_SENSITIVE_SWITCHES.end();
}

fs::path absolute_user_data_dir(const fs::path& dir) {
  if (dir.is_absolute()) return dir;
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (ec) return dir;
  return cwd / dir;
}

fs::path runtime_config_path(const fs::path& absolute_dir) {
  return absolute_dir / "runtime" / "brindlecrest_browser_config.json";
}

std::string proxy_server_value(const SocketAddress& relay) { return "socks5://" + relay.to_string(); }

core::Result<void, BrowserError> ensure_proxy_usable(const ProxyConfig& proxy) {
  if (auto reason = proxy::validate_endpoint(proxy))
    return core::Err(BrowserError::launch(*reason + "; refusing to launch without a working proxy"));
  return core::Ok;
}

core::Result<std::optional<LaunchRelay>, BrowserError> start_launch_relay(const std::optional<ProxyConfig>& proxy) {
  if (!proxy) return std::optional<LaunchRelay>{};
  auto relay = proxy::ProxyRelay::start(*proxy);
  if (!relay)
    return core::Err(BrowserError::launch("Failed to start the local network relay: " + relay.error().display()));
  LaunchRelay out;
  out.address = (*relay)->local_address();
  out.relay = std::move(*relay);
  return std::optional<LaunchRelay>(std::move(out));
}

namespace {

void append_pieces(std::string_view value, std::vector<std::string>& into) {
  while (true) {
    const auto comma = value.find(',');
    const auto piece = core::trim_white_space(value.substr(0, comma));
    if (!piece.empty()) into.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
}

std::string join(const std::vector<std::string>& items, char sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

}  // namespace

std::optional<std::string> headless_screen_info(const FingerprintConfig* f) {
  const auto m = screen_metrics(f);
  if (!m) return std::nullopt;
  // An identity that takes the real display's ratio gets a display of ratio 1, as before.
  const double ratio = m->device_scale_factor && keeps_own_pixel_ratio(*f) ? *m->device_scale_factor : 1.0;
  // The browser gives its pages the device pixels over the ratio, rounded outwards; these round
  // back to the identity's size and work area.
  const auto down = [&](std::uint32_t v) { return static_cast<std::uint64_t>(std::floor(v * ratio)); };
  const auto up = [&](std::uint32_t v) { return static_cast<std::uint64_t>(std::ceil(v * ratio)); };
  const std::uint64_t width = down(m->width), height = down(m->height);
  const std::uint64_t top = up(m->avail_top);
  const std::uint64_t bottom = height - std::min(height, down(m->avail_top + m->avail_height));
  std::string info = fmt::format("{{{}x{}", width, height);
  if (top != 0) info += fmt::format(" workAreaTop={}", top);
  if (bottom != 0) info += fmt::format(" workAreaBottom={}", bottom);
  if (ratio != 1.0) info += fmt::format(" devicePixelRatio={}", ratio);
  return info + "}";
}

std::optional<std::string> window_pixel_ratio(const FingerprintConfig* f) {
  if (f == nullptr || !keeps_own_pixel_ratio(*f)) return std::nullopt;
  const double ratio = pixel_ratio(*f);
  if (ratio == 1.0) return std::nullopt;
  return fmt::format("{}", ratio);
}

namespace {

// The identity's languages for the browser's language list and Accept-Language. Entries that
// are not plain language tags are left out rather than passed into the switch.
std::optional<std::string> accept_languages(const FingerprintConfig& f) {
  std::vector<std::string> tags;
  for (const auto& language : f.languages) {
    const auto tag = core::trim_white_space(language);
    const bool plain = !tag.empty() && std::all_of(tag.begin(), tag.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
    if (plain) tags.emplace_back(tag);
  }
  if (tags.empty()) return std::nullopt;
  return join(tags, ',');
}

}  // namespace

std::vector<std::string> local_network_switches(const std::optional<SocketAddress>& way_to_the_web,
                                                std::string_view more_features) {
  std::vector<std::string> features;
  append_pieces(kLocalNetworkFeatures, features);
  for (auto& f : [&] {
         std::vector<std::string> more;
         append_pieces(more_features, more);
         return more;
       }())
    if (std::find(features.begin(), features.end(), f) == features.end()) features.push_back(std::move(f));
  std::vector<std::string> out{"--enable-features=" + join(features, ',')};
  if (way_to_the_web) out.push_back("--ip-address-space-overrides=" + way_to_the_web->to_string() + "=public");
  return out;
}

std::string profile_directory(const std::vector<std::string>& extra_args) {
  std::string folder = "Default";
  for (const auto& arg : extra_args) {
    if (canonical_switch_name(arg) == "--profile-directory" && arg.find('=') != std::string::npos)
      folder = arg.substr(arg.find('=') + 1);
  }
  return folder;
}

std::vector<std::string> build_browser_args(const BrowserLaunchSettings& s, const std::optional<SocketAddress>& relay,
                                            const std::optional<BrowserVersion>& installed) {
  return build_browser_args(s, relay, installed, sandbox_disabled(), host_os_family());
}

std::vector<std::string> build_browser_args(const BrowserLaunchSettings& s, const std::optional<SocketAddress>& relay,
                                            const std::optional<BrowserVersion>& installed, bool no_sandbox,
                                            OsFamily host) {
  const fs::path dir = absolute_user_data_dir(s.user_data_dir);
  std::vector<std::string> args;
  args.reserve(32);
  args.push_back("--remote-debugging-port=" + std::to_string(s.debug_port));
  args.push_back("--user-data-dir=" + dir.string());
  for (const char* fixed :
       {"--no-first-run", "--no-default-browser-check", "--password-store=basic", "--use-mock-keychain",
        "--disable-features=OptimizationHints,MediaRouter", "--disable-background-timer-throttling",
        "--disable-backgrounding-occluded-windows", "--disable-renderer-backgrounding",
        "--disable-ipc-flooding-protection", "--disable-breakpad", "--disable-client-side-phishing-detection",
        "--disable-default-apps", "--disable-domain-reliability", "--disable-sync",
        "--disable-search-engine-choice-screen", "--metrics-recording-only"})
    args.emplace_back(fixed);
  if (s.headless) {
    args.emplace_back("--headless=new");
    args.emplace_back("--disable-gpu");
  } else {
    // Headless draws WebGL in software; a window on a machine without a usable GPU would have
    // none at all, in its pages and workers alike, while the identity names a GPU. With a GPU
    // the browser keeps using it: this only lets it fall back to the same software renderer.
    args.emplace_back("--enable-unsafe-swiftshader");
  }
  args.push_back("--window-size=" + std::to_string(s.window_size.width) + "," + std::to_string(s.window_size.height));
  if (s.headless && s.fingerprint) {
    if (auto screen = headless_screen_info(&*s.fingerprint)) args.push_back("--screen-info=" + *screen);
  } else if (auto ratio = window_pixel_ratio(s.fingerprint ? &*s.fingerprint : nullptr)) {
    args.push_back("--force-device-scale-factor=" + *ratio);
  }

  std::vector<std::string> load, except, retained;
  std::string more_features;
  for (const auto& arg : s.extra_args) {
    const auto name = canonical_switch_name(arg);
    const auto eq = arg.find('=');
    const std::string_view value = eq == std::string::npos ? std::string_view{} : std::string_view(arg).substr(eq + 1);
    if (name == "--enable-features") {
      more_features += "," + std::string(value);
    } else if (name == "--ip-address-space-overrides") {
      // Would let a page reach this computer as if it were the web.
      core::log::warn(kLauncherTarget, "Dropping extra arg that would change what counts as this computer",
                      {{"switch", std::string(name)}});
    } else if (name == "--disable-extensions-except") {
      append_pieces(value, except);
    } else if (name == "--load-extension") {
      append_pieces(value, load);
    } else if (s.proxy && is_proxy_sensitive_switch(arg)) {
      // Only the name: a proxy value can carry credentials.
      core::log::warn(kLauncherTarget, "Dropping extra arg that would override the profile proxy",
                      {{"switch", std::string(switch_name(arg))}});
    } else {
      retained.push_back(arg);
    }
  }

  if (s.proxy && relay) args.push_back("--proxy-server=" + proxy_server_value(*relay));
  for (auto& a : local_network_switches(s.proxy && relay ? relay : std::nullopt, more_features))
    args.push_back(std::move(a));
  if (!load.empty()) args.push_back("--load-extension=" + join(load, ','));
  if (!except.empty()) args.push_back("--disable-extensions-except=" + join(except, ','));

  if (s.fingerprint) {
    const FingerprintConfig& f = *s.fingerprint;
    const OsFamily family = os_family(&f);
    if (family != host || s.headless) {
      if (installed) args.push_back("--user-agent=" + chrome_user_agent(family, installed->major));
      else if (!f.user_agent.empty()) args.push_back("--user-agent=" + f.user_agent);
    }
    if (!f.locale.empty()) args.push_back("--lang=" + f.locale);
    if (auto languages = accept_languages(f)) args.push_back("--accept-lang=" + *languages);
  }
  if (s.proxy) {
    args.emplace_back("--webrtc-ip-handling-policy=disable_non_proxied_udp");
  } else if (s.fingerprint && !s.fingerprint->webrtc_policy.empty()) {
    args.push_back("--webrtc-ip-handling-policy=" + s.fingerprint->webrtc_policy);
  }
  for (auto& a : retained) args.push_back(std::move(a));
  if (no_sandbox) {
    args.emplace_back("--no-sandbox");
    args.emplace_back("--disable-setuid-sandbox");
    args.emplace_back("--disable-dev-shm-usage");
  }
  args.push_back("--brindlecrest-profile-config=" + runtime_config_path(dir).string());
  args.emplace_back("about:blank");
  return args;
}

}  // namespace brindlecrest::browser::launch
