#pragma once

// The launch behind `start_profile`: read the profile, refuse an unusable identity or proxy,
// match its time zone to the proxy's exit address, start its browser through the process
// manager (restored from its latest snapshot, protected, behind its relay), publish it in the
// registry of running browsers and open its first address.

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "browser/cdp/cdp_client.hpp"
#include "core/result.hpp"
#include "desktop/dto/app_error.hpp"
#include "desktop/dto/profile_records.hpp"
#include "engine/request.hpp"
#include "proto/proxy_config.hpp"

namespace brindlecrest::desktop {
class AppState;
class Application;
}  // namespace brindlecrest::desktop

namespace brindlecrest::desktop::runtime_cmd {

inline constexpr std::string_view kLaunchCancelledText = "Application shutting down or user cancelled launch";
// A page connection to the profile's running browser; `Internal` when it has none or the port no
// longer answers as its browser.
boost::asio::awaitable<core::Result<std::shared_ptr<browser::cdp::CdpClient>, dto::AppErrorDto>> connect_profile_page(
    std::shared_ptr<AppState> state, std::string profile_id);

// Fails with kLaunchCancelledText, closing the half-started browser, when the application is
// shutting down or a stop cancelled this launch.
boost::asio::awaitable<core::Result<void, dto::AppErrorDto>> check_launch_cancelled(
    const std::shared_ptr<AppState>& state, const std::string& profile_id);

// Logs what a light worker's request came back with: status, final address and any challenge.
void log_light_response(const std::string& profile_id, const engine::FetchResponse& page);

// `mode` is "chrome" or "light"; `custom_url` replaces the stored start address when not blank.
boost::asio::awaitable<core::Result<dto::ActiveSessionInfo, dto::AppErrorDto>> launch_profile(
    std::shared_ptr<AppState> state, Application* app, std::string profile_id, std::string mode,
    std::optional<std::string> custom_url);

}  // namespace brindlecrest::desktop::runtime_cmd
