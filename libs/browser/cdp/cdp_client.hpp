#pragma once

#include "browser/browser_error.hpp"
#include "browser/cdp/debug_http.hpp"
#include "core/async/broadcast.hpp"
#include "core/async/cancellation.hpp"
#include "core/async/oneshot.hpp"
#include "core/async/watch.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace brindlecrest::browser::cdp {

using Json = core::json::Value;
using Clock = std::chrono::steady_clock;
// What a command gives back: the reply's "result", or why there is none.
using ReplyResult = core::Result<Json, BrowserError>;

// One DevTools event as subscribers receive it.
struct CdpEvent {
  std::string method;
  std::string params;      // the event's "params" as compact JSON text; empty when absent
  std::string session_id;  // the top-level "sessionId"; empty for the endpoint's own target
};

// Receivers of a connection's events. recv() gives a CdpEvent, or an error: kLagged once with the
// number of events missed by a receiver more than the broadcast's capacity behind.
using EventReceiver = core::async::broadcast::Receiver<CdpEvent>;
// Watchers of the closed flag: false while the connection is usable, true once it is found gone.
using ClosedWatcher = core::async::watch::Receiver<bool>;

struct ClientOptions {
  // Reply limit of `send`; the application passes its cdp_timeout_ms setting here.
  Clock::duration command_timeout = std::chrono::seconds(30);
  std::size_t outbound_capacity = 1024;
  std::size_t event_capacity = 8192;
};

// Limits of the discovery helpers; tests shorten them.
struct DiscoveryOptions {
  HttpLimits http;
  Clock::duration retry_interval = std::chrono::milliseconds(250);
  // Limit on each WebSocket connect made while discovering or checking a port.
  Clock::duration connect_timeout = std::chrono::seconds(10);
  ClientOptions client;
};

namespace detail {
struct Connection;
}  // namespace detail

// One handle on a DevTools WebSocket connection. Handles are shared; every handle of one
// connection shares the request counter, the outbound queue, the pending replies, the event
// broadcast, the attached sessions and the closed flag.
class CdpClient {
 public:
  // Opens the WebSocket (loopback addresses only) and starts the reader and writer tasks on a
  // strand of the calling coroutine's executor. No deadline of its own.
  static boost::asio::awaitable<core::Result<std::shared_ptr<CdpClient>, BrowserError>> connect(
      std::string url, ClientOptions options = {});

  // Browser-level connection of the browser on `port`, polling /json/version up to `attempts`
  // times (at least once). The advertised URL must be a loopback address on that port.
  static boost::asio::awaitable<core::Result<std::shared_ptr<CdpClient>, BrowserError>> connect_browser(
      std::uint16_t port, std::uint32_t attempts, DiscoveryOptions options = {});

  // A page target's connection (in one fallback the browser-level one), found through /json/list,
  // then on the last attempt through /json/version and Target.getTargets; the pages named in
  // `skip` are never taken.
  static boost::asio::awaitable<core::Result<std::shared_ptr<CdpClient>, BrowserError>> discover_page_target(
      std::uint16_t port, std::uint32_t attempts, DiscoveryOptions options = {}, std::set<std::string> skip = {});

  // The connection of the page target `target_id` of the browser on `port` (no discovery: the
  // browser's own address for it). A TargetNotFound error for an id that is no target's name.
  static boost::asio::awaitable<core::Result<std::shared_ptr<CdpClient>, BrowserError>> connect_page_target(
      std::uint16_t port, std::string target_id, DiscoveryOptions options = {});

  // Succeeds when the browser on `port` reports `expected_pid` as its browser process.
  // Every failure is a Connection error starting "not our browser: ".
  static boost::asio::awaitable<core::Result<void, BrowserError>> connect_owned_browser(std::uint16_t port,
                                                                                        std::uint32_t expected_pid,
                                                                                        DiscoveryOptions options = {});

  ~CdpClient();
  CdpClient(const CdpClient&) = delete;
  CdpClient& operator=(const CdpClient&) = delete;

  // Sends one command and waits for its reply under the client's command time-out. The clock
  // starts once the frame is queued. A caller that abandons the wait leaves nothing behind.
  boost::asio::awaitable<ReplyResult> send(std::string method, Json params);
  boost::asio::awaitable<ReplyResult> send_with_timeout(std::string method, Json params, Clock::duration timeout);
  // Queues every command before waiting for any reply; all share one deadline. Never fails as a
  // whole: each command has its own result, in order.
  boost::asio::awaitable<std::vector<ReplyResult>> send_batch(std::vector<std::pair<std::string, Json>> commands,
                                                              Clock::duration timeout);

  struct Enqueued {
    std::uint64_t id = 0;
    core::async::oneshot::Receiver<ReplyResult> slot;
  };
  // The two halves of a send. The pending entry exists before the frame is queued; an enqueue
  // abandoned while waiting for queue room removes it again.
  boost::asio::awaitable<core::Result<Enqueued, BrowserError>> enqueue_command(std::string method, Json params);
  boost::asio::awaitable<ReplyResult> await_reply(Enqueued& command, std::string_view method,
                                                  Clock::time_point deadline);

  // A handle on the same connection whose commands carry "sessionId".
  std::shared_ptr<CdpClient> with_session(std::string session_id) const;
  EventReceiver subscribe() const;
  ClosedWatcher watch_closed() const;
  // Cancels the connection and stops both tasks. Does not set the closed flag. Idempotent.
  void shutdown();

  const std::optional<std::string>& session_id() const { return session_id_; }
  Clock::duration command_timeout() const;
  const core::async::CancellationToken& cancel_token() const { return token_; }

  // The "targetInfo" last announced for an attached session.
  std::optional<Json> attached_target(std::string_view session_id) const;
  std::size_t attached_count() const;
  std::size_t pending_count() const;

 private:
  CdpClient(std::shared_ptr<detail::Connection> conn, std::optional<std::string> session_id,
            core::async::CancellationToken token);

  std::shared_ptr<detail::Connection> conn_;
  std::optional<std::string> session_id_;
  std::shared_ptr<const std::string> session_key_;  // the same id, shared by this handle's pending commands
  core::async::CancellationToken token_;
};

}  // namespace brindlecrest::browser::cdp
