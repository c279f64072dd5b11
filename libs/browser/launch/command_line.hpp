#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/browser_error.hpp"
#include "browser/launch/identity.hpp"
#include "browser/launch/launch_settings.hpp"
#include "core/result.hpp"

namespace brindlecrest::browser::launch {


// Switches that could send traffic around the profile's proxy; compared as whole names.
inline constexpr std::array<std::string_view, 10> PROXY_SENSITIVE_SWITCHES = {"--host-rules",
                                                                              "--proxy-server",
                                                                              "--proxy-pac-url",
                                                                              "--no-proxy-server",
                                                                              "--proxy-bypass-list",
                                                                              "--proxy-auto-detect",
                                                                              "--host-resolver-rules",
                                                                              "--winhttp-proxy-resolver",
                                                                              "--webrtc-ip-handling-policy",
                                                                              "--force-webrtc-ip-handling-policy"};

// The text before the first "=", or the whole argument.
std::string_view switch_name(std::string_view arg);
// The switch name as the browser reads it: it takes "-name" for "--name".
std::string canonical_switch_name(std::string_view arg);
bool is_proxy_sensitive_switch(std::string_view arg);

// Absolute paths unchanged; relative ones joined onto the working directory (unchanged when
// that cannot be read).
std::filesystem::path absolute_user_data_dir(const std::filesystem::path& dir);
std::filesystem::path runtime_config_path(const std::filesystem::path& absolute_user_data_dir);

// "socks5://127.0.0.1:50123" or "socks5://[::1]:50123".
std::string proxy_server_value(const SocketAddress& relay);

// A Launch error with the endpoint check's reason when the proxy cannot be used.
core::Result<void, BrowserError> ensure_proxy_usable(const ProxyConfig& proxy);

// None without a proxy; a Launch error when the relay cannot start. The relay runs on the
// runtime of the calling thread, else the process's runtime.
core::Result<std::optional<LaunchRelay>, BrowserError> start_launch_relay(const std::optional<ProxyConfig>& proxy);

// Chromium's own checks of what a page asks of this computer or the local network, before
// anything is sent and on the address the browser really connects to (also one that only the
// browser resolves: its host rules, its secure DNS), for navigations, frames and tabs a page
// opens too. `way_to_the_web` is the proxy the browser reaches the web through: pages that come
// through it count as the web's, not as this computer's. `more_features` (an extra
// --enable-features list, which the browser would otherwise read instead) joins the list.
inline constexpr std::string_view kLocalNetworkFeatures =
    "LocalNetworkAccessChecks,LocalNetworkAccessForNavigations,LocalNetworkAccessForSubframeNavigations";
std::vector<std::string> local_network_switches(const std::optional<SocketAddress>& way_to_the_web,
                                                std::string_view more_features = {});

// The --screen-info value of a headless browser: the identity's screen, with its work area and
// (where the identity keeps a ratio of its own) pixel ratio, which every frame and the window
// sizing then read from the browser itself. None without an identity's screen.
std::optional<std::string> headless_screen_info(const FingerprintConfig* fingerprint);

// The --force-device-scale-factor value of a windowed browser whose identity keeps a pixel ratio
// of its own: its frames of other sites then read the ratio from the browser itself, as the
// top-level page does from its emulation. None where the real display's ratio stands.
std::optional<std::string> window_pixel_ratio(const FingerprintConfig* fingerprint);

// The profile folder the browser opens in its user-data folder: the last --profile-directory
// among the extra arguments, else "Default".
std::string profile_directory(const std::vector<std::string>& extra_args);

// The browser's argument list, in order. Never fails. `host` is the family of the machine the
// browser runs on: a browser there shows that family's user agent by itself. No default: a
// guessed family would silently add or drop the user-agent switch.
std::vector<std::string> build_browser_args(const BrowserLaunchSettings& settings,
                                            const std::optional<SocketAddress>& relay,
                                            const std::optional<BrowserVersion>& installed, bool no_sandbox,
                                            OsFamily host);
// The same for this machine: its sandbox answer and its family.
std::vector<std::string> build_browser_args(const BrowserLaunchSettings& settings,
                                            const std::optional<SocketAddress>& relay,
                                            const std::optional<BrowserVersion>& installed);

}  // namespace brindlecrest::browser::launch
