/*
 * Finds a DevTools WebSocket address through the HTTP endpoints of a local debug port and opens a
 * client on it. Page discovery polls /json/list and turns to /json/version on its last attempt;
 * browser discovery polls /json/version alone. The ownership check opens the browser-level
 * connection and compares the process id reported there with the expected one; verify_browser_pid
 * and connect_owned_browser reduce its outcome to a verdict. The handshakes here go through
 * bounded_connect, so a silent port costs at most connect_timeout for each try. No state outlives
 * a call.
 */
#include "browser/cdp/discovery.hpp"

#include "browser/cdp/debug_address.hpp"
#include "browser/cdp/debug_http.hpp"
#include "browser/cdp/detail/log.hpp"
#include "browser/cdp/json_support.hpp"
#include "core/async/waiter.hpp"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

namespace brindlecrest::browser::cdp {

namespace asio = boost::asio;
using ClientResult = core::Result<std::shared_ptr<CdpClient>, BrowserError>;

namespace {

// The debugger URL of an answer, when it is a loopback address on the port we asked. Anything
// on the port can answer, so a URL elsewhere is treated as no URL at all.
const std::string* local_url(const Json* value, std::uint16_t port) {
  // The result is a pointer, not a copy: callers keep the parsed answer alive for as long as they
  // use it. A missing answer, a missing member and a member that is not a string all give null
  // without a warning.
  const std::string* url = value ? string_of(member(*value, "webSocketDebuggerUrl")) : nullptr;
  if (!url) return nullptr;
  if (!is_local_debugger_url(*url, port)) {
    detail::log_warn("Ignoring a DevTools URL that is not on the loopback debug port",
                     {{"port", std::to_string(port)}});
    return nullptr;
  }
  return url;
}

// Whatever answers on the port may accept the TCP connection and then stall the handshake, so
// discovery bounds every connect it makes.
asio::awaitable<ClientResult> bounded_connect(const std::string& url, const DiscoveryOptions& options) {
  using namespace asio::experimental::awaitable_operators;
  // The timer starts before the connect does, so connect_timeout covers the whole connect and not
  // only its handshake.
  asio::steady_timer timer(co_await asio::this_coro::executor, options.connect_timeout);
  // The side that finishes first cancels the other. as_tuple makes the wait hand back its error
  // code as a value, so a cancelled timer does not throw.
  auto won =
      co_await (CdpClient::connect(url, options.client) || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  // Index 0 is the connect, which may have failed within the time; its own error is then passed
  // on. Index 1 means that the timer ran out first.
  if (won.index() == 0) co_return std::move(std::get<0>(won));
  co_return core::Err(BrowserError::web_socket("the WebSocket handshake timed out"));
}

// The last attempt's fallback: the browser-level target, then a page it lists. Nothing when
// /json/version names no usable URL (last_error says why).
asio::awaitable<std::optional<ClientResult>> version_fallback(const std::string& address, std::uint16_t port,
                                                              std::string& last_error, const DiscoveryOptions& options,
                                                              const std::set<std::string>& skip) {
  const std::string port_text = std::to_string(port);
  auto version = co_await http_get_json(address, "/json/version", options.http);
  // last_error is left alone here, so the final message still tells what went wrong with
  // /json/list.
  if (!version) co_return std::nullopt;
  const std::string* url = version->is_object() ? local_url(&*version, port) : nullptr;
  if (!url) {
    last_error = "No WebSocket debugger URL found in /json/version";
    co_return std::nullopt;
  }
  detail::log_info("Found browser target from /json/version", {{"port", port_text}, {"ws_url", *url}});
  auto browser = co_await bounded_connect(*url, options);
  // A failed handshake is returned as a result, not as nullopt: the caller ends discovery with
  // this error instead of its own summary.
  if (!browser) co_return std::optional<ClientResult>(std::move(browser));
  auto targets = co_await (*browser)->send("Target.getTargets", Json::empty_object());
  if (targets) {
    if (auto infos = array_of(member(*targets, "targetInfos"))) {
      for (const auto& info : *infos) {
        const std::string* type = string_of(member(info, "type"));
        const std::string* id = string_of(member(info, "targetId"));
        // The ids the caller wants left out are compared with targetId here and with id in
        // /json/list; both are looked up in the same set.
        if (!type || *type != "page" || !id || skip.contains(*id)) continue;
        // The page's address is built from its id on the address already in use, so no URL taken
        // from the reply is followed.
        const std::string page_url = "ws://" + address + "/devtools/page/" + *id;
        detail::log_info("Connecting directly to discovered page target",
                         {{"port", port_text}, {"tid", *id}, {"page_ws_url", page_url}});
        auto page = co_await bounded_connect(page_url, options);
        // A page that does not connect is passed over and the next one is tried.
        if (page) co_return std::optional<ClientResult>(std::move(page));
      }
    }
  }
  // With no page to connect to, or no list of targets at all, the caller gets the browser-level
  // connection. A successful result therefore does not prove that the client is attached to a
  // page.
  co_return std::optional<ClientResult>(std::move(browser));
}

}  // namespace

BrowserError not_our_browser(std::string message) {
  return BrowserError::connection("not our browser: " + std::move(message));
}

// Makes one attempt and asks no HTTP endpoint first. The id goes into the URL path as it is, hence
// the check: "AB12-9" passes, while "a/b", an empty id and one of 65 characters give
// target_not_found before any connection is made.
asio::awaitable<ClientResult> CdpClient::connect_page_target(std::uint16_t port, std::string target_id,
                                                             DiscoveryOptions options) {
  // The browser names its targets with letters, digits and dashes; anything else would change
  // the address asked for.
  const bool plain = !target_id.empty() && target_id.size() <= 64 &&
                     std::all_of(target_id.begin(), target_id.end(), [](char c) {
                       return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
                     });
  if (!plain) co_return core::Err(BrowserError::target_not_found("no page target is named '" + target_id + "'"));
  // bounded_connect takes the address by reference. The temporary string lives until this whole
  // expression ends, so the call has to be awaited right here and not stored for later.
  co_return co_await bounded_connect("ws://" + debug_address(port) + "/devtools/page/" + target_id, options);
}

asio::awaitable<ClientResult> CdpClient::connect_browser(std::uint16_t port, std::uint32_t attempts,
                                                         DiscoveryOptions options) {
  const std::string address = debug_address(port);
  // Zero attempts still ask once. With 3 there are up to three questions and two pauses, since the
  // last one is not followed by a sleep.
  const std::uint32_t tries = attempts == 0 ? 1 : attempts;
  for (std::uint32_t attempt = 1; attempt <= tries; ++attempt) {
    auto body = co_await http_get_json(address, "/json/version", options.http);
    if (body && body->is_object()) {
      // Retries are for a missing answer or an unusable URL only. Once there is a URL, the outcome
      // of its connect is final, error included.
      if (const std::string* url = local_url(&*body, port)) co_return co_await bounded_connect(*url, options);
    }
    if (attempt < tries) co_await core::async::sleep_for(options.retry_interval);
  }
  co_return core::Err(BrowserError::connection(
      fmt::format("Could not reach the browser target on port {} after {} retries", port, attempts)));
}

asio::awaitable<ClientResult> CdpClient::discover_page_target(std::uint16_t port, std::uint32_t attempts,
                                                              DiscoveryOptions options, std::set<std::string> skip) {
  // An entry without a string id cannot be matched against skip and so counts as not skipped.
  const auto skipped = [&](const Json& entry) {
    const std::string* id = string_of(member(entry, "id"));
    return id && skip.contains(*id);
  };
  const std::string address = debug_address(port);
  const std::string port_text = std::to_string(port);
  // This text is reported only when attempts is 0 and the loop does not run; each pass that does
  // not return replaces it.
  std::string last_error = "No HTTP response received";
  for (std::uint32_t attempt = 1; attempt <= attempts; ++attempt) {
    auto list = co_await http_get_json(address, "/json/list", options.http);
    if (!list) {
      last_error = "Failed to fetch or parse HTTP response from http://" + address + "/json/list";
    } else if (!list->is_array()) {
      last_error = "/json/list did not return a JSON array";
    } else {
      const auto& entries = list->array_items();
      for (const auto& entry : entries) {
        const std::string* type = string_of(member(entry, "type"));
        if (!type || *type != "page" || skipped(entry)) continue;
        if (const std::string* url = local_url(&entry, port)) {
          detail::log_info("Found page target from /json/list", {{"port", port_text}, {"ws_url", *url}});
          // The first usable page decides: its connect result is returned even when it is an
          // error, and later entries are not tried.
          co_return co_await bounded_connect(*url, options);
        }
      }
      // With no usable page, the front entry is taken whatever its type, provided that it is not
      // skipped and its URL is local. Entries behind it are not considered.
      const std::string* first =
          entries.empty() || skipped(entries.front()) ? nullptr : local_url(&entries.front(), port);
      if (first) {
        detail::log_info("Found target from /json/list (first available)", {{"port", port_text}, {"ws_url", *first}});
        co_return co_await bounded_connect(*first, options);
      }
      last_error = "No WebSocket debugger URL found in /json/list targets";
    }

    if (attempt == attempts) {
      auto fallback = co_await version_fallback(address, port, last_error, options, skip);
      // An empty optional means that there was nothing to connect to, and the summary error below
      // follows. A filled one ends discovery, whether it holds a client or an error.
      if (fallback) co_return std::move(*fallback);
    }
    detail::log_debug("Waiting for Chromium CDP debug port...",
                      {{"attempt", std::to_string(attempt)}, {"max", std::to_string(attempts)}, {"port", port_text}});
    if (attempt < attempts) co_await core::async::sleep_for(options.retry_interval);
  }
  co_return core::Err(BrowserError::connection(fmt::format(
      "Could not discover page target on port {} after {} retries (last error: {})", port, attempts, last_error)));
}

// There are three outcomes: a connection when the process id matches, a null pointer when the
// endpoint gave too little to judge by, and an error when what it gave contradicts the expected
// browser. Callers must test the pointer as well as the result.
asio::awaitable<core::Result<std::shared_ptr<CdpClient>, BrowserError>> connect_verified_browser(
    std::uint16_t port, std::uint32_t expected_pid, DiscoveryOptions options, std::string announced,
    OnConnectionOpen on_open) {
  std::shared_ptr<CdpClient> unanswered;
  const std::string prefix = "ws://127.0.0.1:" + std::to_string(port) + "/devtools/browser/";
  // Declared outside the block below because url may point into it until the connect is done.
  std::optional<Json> body;
  const std::string* url = &announced;
  if (!announced.starts_with(prefix) || announced.size() == prefix.size()) {
    auto asked = co_await http_get_json(debug_address(port), "/json/version", options.http);
    if (asked) body = std::move(*asked);
    url = body ? string_of(member(*body, "webSocketDebuggerUrl")) : nullptr;
  }
  if (!url) co_return unanswered;
  if (!url->starts_with(prefix))
    co_return core::Err(
        not_our_browser("/json/version returned an unexpected browser WebSocket URL on port " + std::to_string(port)));

  auto client = co_await bounded_connect(*url, options);
  if (!client) co_return unanswered;
  std::shared_ptr<CdpClient> connection = std::move(*client);
  // The question is queued before on_open runs and its reply is awaited afterwards, so whatever
  // on_open sends comes behind the proof and need not wait for it.
  auto asked = co_await connection->enqueue_command("SystemInfo.getProcessInfo", Json::empty_object());
  if (!asked) co_return unanswered;
  if (on_open) co_await on_open(connection);
  // The deadline is worked out after on_open has finished, so time spent there is not taken from
  // the wait for this reply.
  auto info = co_await connection->await_reply(*asked, "SystemInfo.getProcessInfo",
                                               Clock::now() + connection->command_timeout());
  if (!info) co_return unanswered;
  auto processes = array_of(member(*info, "processInfo"));
  if (!processes) co_return unanswered;
  // The first browser entry with a readable id settles it: with 4242 expected, 4242 returns the
  // connection and 5000 returns an error naming both. Entries of other types, or without such an
  // id, are passed over.
  for (const auto& process : *processes) {
    const std::string* type = string_of(member(process, "type"));
    if (!type || *type != "browser") continue;
    auto id = u64_of(member(process, "id"));
    if (!id) continue;
    if (*id == static_cast<std::uint64_t>(expected_pid)) co_return connection;
    co_return core::Err(
        not_our_browser(fmt::format("port {} belongs to browser process {}, expected {}", port, *id, expected_pid)));
  }
  // A process list without a usable browser entry counts as an answer that contradicts ours, so
  // this is an error and not the null result.
  co_return core::Err(not_our_browser(fmt::format("port {} did not report a browser process", port)));
}

asio::awaitable<core::Result<Ownership, BrowserError>> verify_browser_pid(std::uint16_t port,
                                                                          std::uint32_t expected_pid,
                                                                          DiscoveryOptions options) {
  auto proved = co_await connect_verified_browser(port, expected_pid, std::move(options));
  if (!proved) co_return core::Err(std::move(proved).error());
  // The connection goes with the handle.
  co_return *proved ? Ownership::kConfirmed : Ownership::kUnanswered;
}

// Gives a verdict only: success carries no client, and the connection used for the proof is not
// handed out. An unanswered check becomes an error here, so callers have two outcomes to handle
// instead of three.
asio::awaitable<core::Result<void, BrowserError>> CdpClient::connect_owned_browser(std::uint16_t port,
                                                                                   std::uint32_t expected_pid,
                                                                                   DiscoveryOptions options) {
  auto outcome = co_await verify_browser_pid(port, expected_pid, options);
  if (!outcome) co_return core::Err(std::move(outcome).error());
  if (*outcome == Ownership::kUnanswered)
    co_return core::Err(not_our_browser(
        fmt::format("debug endpoint on port {} did not answer with process id {}", port, expected_pid)));
  co_return core::Ok;
}

}  // namespace brindlecrest::browser::cdp
