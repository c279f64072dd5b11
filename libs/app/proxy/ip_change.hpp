#pragma once

// A rotating proxy's IP-change address: a link of the proxy's provider that, when opened, gives
// the proxy a new exit address. It usually carries the provider's key, so it is a secret: it
// never appears in a log or an error text whole, only its scheme and host.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/http/http_client.hpp"
#include "core/async/cancellation.hpp"
#include "core/result.hpp"
#include "proto/proxy_config.hpp"

namespace brindlecrest::app::proxy {

inline constexpr std::chrono::milliseconds kIpChangeTimeout{15'000};

// "https://host/…" for a link that parses, else "(unreadable address)".
std::string redacted_url(std::string_view url);

// Opens the link with a GET, directly (providers expect it from the user's own line, and the
// proxy may be mid-rotation). Succeeds on a 2xx answer; fails with a text for people.
boost::asio::awaitable<core::Result<void, std::string>> change_exit_ip(
    http::HttpClient& client, std::string url, std::chrono::milliseconds timeout = kIpChangeTimeout,
    std::optional<core::async::CancellationToken> cancel = std::nullopt);

// Before a browser starts on a proxy with an IP-change address: a fresh exit for the new session.
// A failure is logged (without the address) and the launch goes on with the exit it has.
boost::asio::awaitable<void> refresh_exit_before_launch(http::HttpClient& client, proto::ProxyConfig proxy,
                                                        std::string profile_id);

}  // namespace brindlecrest::app::proxy
