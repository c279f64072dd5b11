#pragma once

// The headless shell's bridge: a loopback HTTP server that serves the front end's files, and a
// WebSocket on `/bridge` through which the front end invokes commands (one reply per call) and
// receives events. Only the front end this server handed out is admitted: the connection must
// carry the per-launch secret and come from the server's own origin, else it is refused
// before any command runs.
//
// Wire format, one JSON text frame each:
//   front end -> back end  {"kind":"invoke","id":7,"cmd":"get_profile","args":{"profileId":"a"}}
//                          {"kind":"exit"}
//   back end -> front end  {"kind":"reply","id":7,"ok":true,"data":...}
//                          {"kind":"reply","id":7,"ok":false,"error":{"code":...,"details":...}}
//                          {"kind":"event","event":"profile:status-changed","payload":...}
//                          {"kind":"error","message":"..."}   (a frame that does not read)

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/async/runtime.hpp"
#include "core/async/service.hpp"
#include "core/async/waiter.hpp"
#include "core/result.hpp"
#include "desktop/dto/wire.hpp"
#include "desktop/ipc/call.hpp"
#include "desktop/shell/frontend_assets.hpp"

namespace brindlecrest::desktop {

struct BridgeOptions {
  std::uint16_t port = 0;  // 0: the system picks one
  std::string secret;      // required on every WebSocket connection
  std::shared_ptr<const FrontendAssets> assets;
  // A command's arguments travel in one frame (a workbook's bytes among them): a longer frame
  // is refused before it is read, and the connection closed.
  std::size_t max_message_bytes = dto::kMaxCallBytes;
  // Replies and events waiting for one slow front end; past this its connection is closed
  // rather than events being dropped.
  std::size_t max_queued_bytes = std::size_t{256} << 20;
  // Replies and events waiting for all connections together, with the replies expected of the
  // calls in flight: a call is started only within it (or when nothing else is held). Past it,
  // or while a call waits for room in it, the connections that hold unread bytes and took none
  // for `stall_grace` are closed, the longest stalled first; one that is taking its bytes is not.
  std::size_t max_total_queued_bytes = std::size_t{64} << 20;
  std::chrono::milliseconds stall_grace = std::chrono::seconds(1);
  // Unread replies and events of one connection, with the replies expected of its calls in
  // flight: its next call is started only within it (or when it holds nothing), so that calls
  // with large replies from a front end that does not read cannot pile up their replies. A
  // command's expected reply is the size of its recent replies; in the shared bound a command not
  // yet answered counts as this bound while another call of it is in flight.
  std::size_t max_unread_bytes = std::size_t{8} << 20;
  // Calls of one connection handed on and not yet answered: at the bound its frames are not
  // read until a call ends, so that a front end sending without reading holds this many, not
  // every call it sent.
  std::size_t max_calls_in_flight = 64;
  // Replies and events waiting for one connection: above this its frames are not read until
  // the front end takes some, so that its calls cannot make replies faster than it reads them.
  std::size_t max_waiting_bytes_to_read = std::size_t{4} << 20;
  std::chrono::seconds request_timeout{30};
  // Connections that have not shown the secret (page loads, refused upgrades): at most this many
  // at once (the oldest is closed to make room), and each closed this long after it came.
  std::size_t max_unauthenticated = 64;
  std::chrono::milliseconds handshake_timeout = std::chrono::seconds(10);
  // Front ends connected at once (a window and a few browser tabs is the real need); one more
  // is refused with "503 Service Unavailable" and a text saying why.
  std::size_t max_connections = 64;
  // Once connections have ended, what they freed goes back to the system this long after the
  // last of a burst.
  std::chrono::milliseconds release_after_close = std::chrono::seconds(1);
  // A front end that sends nothing for this long is dropped.
  std::chrono::milliseconds idle_timeout = std::chrono::minutes(5);
  // Run on the blocking pool when a connection that held much has ended, before the freed memory
  // goes back to the system: caches the flood filled let go of theirs.
  std::function<void()> release_caches;
};

// Why the bridge did not start; `text` is for the log and the shell's error.
struct BridgeStartError {
  enum class Kind : std::uint8_t { NoSecret, Listen, Start };
  Kind kind = Kind::Start;
  std::string text;
  const std::string& display() const { return text; }
};

class BridgeServer final : public core::async::Service {
 public:
  using InvokeHandler = std::function<bool(ipc::Call&&)>;  // false: no such command
  using ExitHandler = std::function<void()>;

  // Binds 127.0.0.1 and starts accepting on `runtime`; Listen when the port cannot be bound.
  static core::Result<std::shared_ptr<BridgeServer>, BridgeStartError> start(core::async::Runtime& runtime,
                                                                             BridgeOptions options, InvokeHandler invoke,
                                                                             ExitHandler exit);
  // Asks the work to end without waiting for it; stop() is the orderly way.
  ~BridgeServer() override;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>", the only origin admitted on the bridge.
  std::string origin() const;
  // The address to open: the origin, with the secret in the fragment (never sent to a server).
  std::string address() const;

  // Queues the event on every open bridge connection.
  void emit(std::string_view event, std::string payload_json);
  std::size_t connection_count() const;
  // Bytes of replies and events waiting for all connections together.
  std::size_t queued_bytes() const;

  // Stops accepting, asks every connection to close (replies already queued are still sent),
  // waits for them until `deadline`, then aborts what is left and waits for it to end. Stopping
  // again, or from several callers, is harmless and answers the first stop's report.
  boost::asio::awaitable<core::async::StopReport> stop(core::async::Clock::time_point deadline) override;

  struct Impl;

 private:
  explicit BridgeServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace brindlecrest::desktop
