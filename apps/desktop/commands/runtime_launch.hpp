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
#include "proto/proxy_config.hpp"

namespace brindlecrest::desktop {
class AppState;
class Application;
}  // namespace brindlecrest::desktop

namespace brindlecrest::desktop::runtime_cmd {

inline constexpr std::string_view kLaunchCancelledText = "Application shutting down or user cancelled launch";
// The running profile's page through the page service (the connection kept for it, else a new
// one), with the service's refusal as the front end's error.
boost::asio::awaitable<core::Result<std::shared_ptr<browser::cdp::CdpClient>, dto::AppErrorDto>> connect_profile_page(
    std::shared_ptr<AppState> state, std::string profile_id);

// Fails with kLaunchCancelledText, closing the half-started browser, when the application is
// shutting down or a stop cancelled this launch.
boost::asio::awaitable<core::Result<void, dto::AppErrorDto>> check_launch_cancelled(
    const std::shared_ptr<AppState>& state, const std::string& profile_id);

// `mode` is "chrome" or "light"; `custom_url` replaces the stored start address when not blank.
boost::asio::awaitable<core::Result<dto::ActiveSessionInfo, dto::AppErrorDto>> launch_profile(
    std::shared_ptr<AppState> state, Application* app, std::string profile_id, std::string mode,
    std::optional<std::string> custom_url);

}  // namespace brindlecrest::desktop::runtime_cmd
