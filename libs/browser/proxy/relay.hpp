#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <mutex>
#include <utility>

#include "browser/browser_error.hpp"
#include "browser/proxy/proxy_config.hpp"
#include "core/async/cancellation.hpp"
#include "core/result.hpp"

namespace brindlecrest::browser::proxy {


// An IP address with its port.
struct SocketAddress {
  std::string ip;  // dotted IPv4 or IPv6 text without brackets
  std::uint16_t port = 0;
  bool is_v6() const { return ip.find(':') != std::string::npos; }
  // "127.0.0.1:50123" or "[::1]:50123".
  std::string to_string() const;
  friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

// Holds a relayed browser's traffic back. While closed, each new browser connection gets a SOCKS5
// failure reply once it has made its request, and the tunnels open when it closed end.
class NetworkGate {
 public:
  void close();
  // Opens with a fresh token, so tunnels ended by the close stay ended.
  void open();
  bool is_open() const;
  // What a new connection keeps: whether it may go through, and the token that ends its tunnel.
  std::pair<bool, core::async::CancellationToken> admit() const;

 private:
  mutable std::mutex mu_;
  bool open_ = true;
  core::async::CancellationToken token_;
};

// What the process manager's watchdog holds of a relay: its gate and the upstream's address.
struct RelayControlHandles {
  std::shared_ptr<NetworkGate> gate;
  std::string upstream_host;
  std::uint16_t upstream_port = 0;
};

// Opens and at once closes a TCP connection to the upstream proxy within `limit`. Fails with a
// Connection error "Proxy TCP probe timed out", or an Io error carrying the connect error.
boost::asio::awaitable<core::Result<void, BrowserError>> tcp_probe(std::string host, std::uint16_t port,
                                                                   std::chrono::milliseconds limit);

// A SOCKS5 relay on the loopback address for one browser: it takes the browser's
// connections without credentials and opens each one through the upstream proxy with the
// profile's credentials, so the browser never holds them. Connections opened by another
// user's process are closed unanswered. Its listener and every connection are tasks on the
// shared runtime; it has no thread of its own.
class ProxyRelay {
 public:
  // Binds a free loopback port at once and accepts on `executor`. Fails (nothing left running)
  // when the upstream cannot be used or no port can be bound.
  static core::Result<std::unique_ptr<ProxyRelay>, BrowserError> start(const ProxyConfig& upstream,
                                                                       boost::asio::any_io_executor executor);
  // The same on the runtime of the calling thread, else the process's runtime.
  static core::Result<std::unique_ptr<ProxyRelay>, BrowserError> start(const ProxyConfig& upstream);

  // Stops without waiting: the listener and the connections end at their next step.
  ~ProxyRelay();
  ProxyRelay(const ProxyRelay&) = delete;
  ProxyRelay& operator=(const ProxyRelay&) = delete;

  const SocketAddress& local_address() const;
  // Closes the listener and every relayed connection and waits for them until `limit` has
  // passed; what still runs then is left to end on its own. Stopping twice is harmless.
  boost::asio::awaitable<void> stop(std::chrono::steady_clock::duration limit);
  // Connections accepted so far, and those refused because another user opened them.
  std::uint64_t accepted() const;
  std::uint64_t refused() const;
  RelayControlHandles control_handles() const;

  struct Impl;

 private:
  explicit ProxyRelay(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

// The owner of the loopback connection from `peer_port` to `local_port` in the text of
// /proc/net/tcp; none when the table does not list it.
std::optional<unsigned> loopback_peer_uid(std::string_view proc_net_tcp, std::uint16_t peer_port,
                                          std::uint16_t local_port);

}  // namespace brindlecrest::browser::proxy
