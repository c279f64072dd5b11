#pragma once

// Page-level helpers shared by the automation code: one shape for the everyday commands.

#include "browser/browser_error.hpp"
#include "browser/cdp/cdp_client.hpp"
#include "core/result.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace brindlecrest::browser::cdp {

// A page connection of a browser we launched.
struct CdpTarget {
  std::optional<std::uint32_t> pid;
  std::shared_ptr<CdpClient> client;
  std::optional<std::uint16_t> port;
};

// Proves the port is ours, then finds a page target on it other than those in `skip`.
boost::asio::awaitable<core::Result<CdpTarget, BrowserError>> connect_page(std::uint16_t port,
                                                                           std::uint32_t expected_pid,
                                                                           std::uint32_t attempts,
                                                                           DiscoveryOptions options = {},
                                                                           std::set<std::string> skip = {});

// One command under the client's command time-out; errors pass through unchanged.
boost::asio::awaitable<ReplyResult> send_command(const std::shared_ptr<CdpClient>& client, std::string method,
                                                 Json params);

// What makes a navigation fail besides the command itself failing.
enum class NavigationCheck {
  // The browser's "errorText" too ("net::ERR_ABORTED" and downloads count as success).
  kBrowserError,
  // Nothing more: the command answered is enough (the profile start, the batch navigation).
  kCommandOnly,
};

// A command the page answers only on a frame it draws: a mouse move or a wheel turn (taken on the
// page's next frame), a script that counts frames. A background tab draws no frames, so there a
// move waits out the page's fallback of seconds and a wheel turn never ends. While such a command
// is unanswered, a hidden page is drawn for a capture, the way the browser draws a background tab
// for its own previews: the page keeps seeing itself hidden. A page in front is left as it is.
// Errors of the command pass through unchanged.
boost::asio::awaitable<ReplyResult> send_drawn(const std::shared_ptr<CdpClient>& client, std::string method,
                                               Json params);

// "Page.captureScreenshot" with `params`. A hidden page draws for a capture only once something on
// it changes, so there the page's base colour is changed and restored (which nothing in the page
// sees) until it has drawn.
boost::asio::awaitable<ReplyResult> capture_screenshot(const std::shared_ptr<CdpClient>& client, Json params);

// "Page.navigate" under the client's command time-out; with kBrowserError, a failure the browser
// reports is a Navigation error. Does not wait for the load.
boost::asio::awaitable<core::Result<void, BrowserError>> navigate(
    const std::shared_ptr<CdpClient>& client, std::string url, NavigationCheck check = NavigationCheck::kBrowserError);

// The script's value (awaiting a returned promise), JSON null when the reply carries none. A
// thrown exception is not an error here; see exception_message.
boost::asio::awaitable<ReplyResult> evaluate(const std::shared_ptr<CdpClient>& client, std::string expression);

// reply.result.value.<name> when it is a text with something besides white space in it.
std::optional<std::string> evaluate_value(const Json* reply, std::string_view name);

// The exception a "Runtime.evaluate" reply reports, if any.
std::optional<std::string> exception_message(const Json& reply);

// The error text of a "Page.navigate" reply that counts as a failed navigation.
std::optional<std::string> navigation_error_text(const Json& reply);

// Frame ids of a frame tree, parents before children, appended to `out`.
void collect_frame_ids(const Json& node, std::vector<std::string>& out);

// The browser-level connection behind a page handle (ownership proven first).
boost::asio::awaitable<core::Result<std::shared_ptr<CdpClient>, BrowserError>> browser_for_target(
    const CdpTarget& target, DiscoveryOptions options = {});

}  // namespace brindlecrest::browser::cdp
