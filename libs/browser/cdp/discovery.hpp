#pragma once

#include "browser/browser_error.hpp"
#include "browser/cdp/cdp_client.hpp"
#include "core/result.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace brindlecrest::browser::cdp {

// The port answered with the expected browser process (kConfirmed) or gave no usable answer.
enum class Ownership { kConfirmed, kUnanswered };

// kUnanswered when the endpoint gives nothing usable; an error when its answers show that the
// port belongs to someone else.
boost::asio::awaitable<core::Result<Ownership, BrowserError>> verify_browser_pid(std::uint16_t port,
                                                                                 std::uint32_t expected_pid,
                                                                                 DiscoveryOptions options = {});

// Called with a connection whose proof has been asked but not yet answered: what it asks waits
// in the browser's queue beside the proof. Only for questions that change nothing in the
// browser, since it may turn out not to be ours.
using OnConnectionOpen = std::function<boost::asio::awaitable<void>(const std::shared_ptr<CdpClient>&)>;

// verify_browser_pid, keeping the browser-level connection on which the process was proven ours:
// null when the endpoint gave nothing usable. `announced` is the browser-level address the
// browser printed itself, when known: in the form /json/version would give, it spares that
// question; in any other it is not used.
boost::asio::awaitable<core::Result<std::shared_ptr<CdpClient>, BrowserError>> connect_verified_browser(
    std::uint16_t port, std::uint32_t expected_pid, DiscoveryOptions options = {}, std::string announced = {},
    OnConnectionOpen on_open = {});

// A Connection error with "not our browser: " in front of the message.
BrowserError not_our_browser(std::string message);

}  // namespace brindlecrest::browser::cdp
