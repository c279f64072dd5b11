#include "browser/proxy/relay.hpp"

#include <unistd.h>

#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <cstdio>
#include <mutex>
#include <vector>

#include "core/async/runtime.hpp"
#include "core/async/task.hpp"
#include "core/text.hpp"
#include "platform/owner_socket.hpp"

namespace brindlecrest::browser::proxy {
namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;

std::string SocketAddress::to_string() const {
  return is_v6() ? "[" + ip + "]:" + std::to_string(port) : ip + ":" + std::to_string(port);
}

namespace {

constexpr std::size_t kMaxHttpReplyHeader = 16 * 1024;

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Where the browser asked to go.
struct Destination {
  std::uint8_t atyp = 0;          // 1 IPv4, 3 domain, 4 IPv6
  std::string host;               // text form (IPv6 without brackets)
  std::vector<std::uint8_t> raw;  // the address bytes as received
  std::uint16_t port = 0;
  std::string authority() const { return (atyp == 4 ? "[" + host + "]" : host) + ":" + std::to_string(port); }
};

// A SOCKS5 reply with an all-zero bound address.
std::array<std::uint8_t, 10> socks_reply(std::uint8_t code) { return {0x05, code, 0x00, 0x01, 0, 0, 0, 0, 0, 0}; }

std::optional<std::string> read_proc_net_tcp() {
  FILE* f = std::fopen("/proc/net/tcp", "re");
  if (!f) return std::nullopt;
  std::string out;
  char buf[8192];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

// Only processes of our own user may spend the profile's proxy credentials through the relay.
// Asked for the one connection; the whole table is read only where the system cannot answer
// that (it takes milliseconds on the accepting thread, per connection, once many are open).
bool peer_is_our_user(const tcp::socket& s) {
  boost::system::error_code ec;
  const auto peer = s.remote_endpoint(ec);
  const auto local = s.local_endpoint(ec);
  if (ec) return false;
  if (const auto uid = platform::loopback_tcp_peer_uid(peer.port(), local.port()))
    return *uid == static_cast<unsigned>(::geteuid());
  const auto table = read_proc_net_tcp();
  if (!table) return true;  // no process table to ask: nothing to compare against
  const auto uid = loopback_peer_uid(*table, peer.port(), local.port());
  return !uid || *uid == static_cast<unsigned>(::geteuid());
}

}  // namespace

std::optional<unsigned> loopback_peer_uid(std::string_view table, std::uint16_t peer_port, std::uint16_t local_port) {
  char want_local[32], want_remote[32];
  std::snprintf(want_local, sizeof want_local, "0100007F:%04X", peer_port);
  std::snprintf(want_remote, sizeof want_remote, "0100007F:%04X", local_port);
  std::size_t pos = 0;
  while (pos < table.size()) {
    auto end = table.find('\n', pos);
    if (end == std::string_view::npos) end = table.size();
    const std::string_view line = table.substr(pos, end - pos);
    pos = end + 1;
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
    std::vector<std::string_view> f;
    std::size_t i = 0;
    while (i < line.size() && f.size() < 8) {
      while (i < line.size() && line[i] == ' ') ++i;
      const std::size_t start = i;
      while (i < line.size() && line[i] != ' ') ++i;
      if (i > start) f.push_back(line.substr(start, i - start));
    }
    if (f.size() < 8 || f[1] != want_local || f[2] != want_remote) continue;
    unsigned uid = 0;
    for (char c : f[7]) {
      if (c < '0' || c > '9') return std::nullopt;
      uid = uid * 10 + static_cast<unsigned>(c - '0');
    }
    return uid;
  }
  return std::nullopt;
}

void NetworkGate::close() {
  std::lock_guard lock(mu_);
  if (!open_) return;
  open_ = false;
  token_.cancel();
}

void NetworkGate::open() {
  std::lock_guard lock(mu_);
  if (open_) return;
  token_ = core::async::CancellationToken();
  open_ = true;
}

bool NetworkGate::is_open() const {
  std::lock_guard lock(mu_);
  return open_;
}

std::pair<bool, core::async::CancellationToken> NetworkGate::admit() const {
  std::lock_guard lock(mu_);
  return {open_, token_};
}

awaitable<core::Result<void, BrowserError>> tcp_probe(std::string host, std::uint16_t port,
                                                      std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  auto ex = co_await asio::this_coro::executor;
  tcp::resolver resolver(ex);
  tcp::socket socket(ex);
  asio::steady_timer timer(ex, limit);
  boost::system::error_code ec;
  auto connect = [&]() -> awaitable<void> {
    auto [rec, endpoints] = co_await resolver.async_resolve(host, std::to_string(port), asio::as_tuple(use_awaitable));
    if (rec) {
      ec = rec;
      co_return;
    }
    auto [cec, ep] = co_await asio::async_connect(socket, endpoints, asio::as_tuple(use_awaitable));
    (void)ep;
    ec = cec;
  };
  auto done = co_await (connect() || timer.async_wait(asio::as_tuple(use_awaitable)));
  if (done.index() == 1) co_return core::Err(BrowserError::connection("Proxy TCP probe timed out"));
  if (ec) co_return core::Err(BrowserError::io(ec.message()));
  boost::system::error_code ignored;
  socket.close(ignored);
  co_return core::Ok;
}

struct ProxyRelay::Impl {
  ProxyConfig upstream;
  std::shared_ptr<NetworkGate> gate = std::make_shared<NetworkGate>();
  asio::any_io_executor ex;
  SocketAddress local;
  std::atomic<std::uint64_t> accepted{0};
  std::atomic<std::uint64_t> refused{0};

  // The listener's task and those of the live connections; none is added once stopping.
  std::mutex mu;
  bool stopping = false;
  std::vector<core::async::Task<void>> tasks;

  void keep(core::async::Task<void> task) {
    std::lock_guard lock(mu);
    if (stopping) {
      task.abort();
      return;
    }
    std::erase_if(tasks, [](const core::async::Task<void>& t) { return t.is_finished(); });
    tasks.push_back(std::move(task));
  }
  std::vector<core::async::Task<void>> take_all() {
    std::lock_guard lock(mu);
    stopping = true;
    return std::exchange(tasks, {});
  }

  // The acceptor and each connection's sockets belong to their own task: an abort cancels their
  // pending operations, and they close when the task's coroutine ends.
  static awaitable<void> accept_loop(std::shared_ptr<Impl> self, tcp::acceptor acceptor) {
    while (true) {
      auto [ec, sock] = co_await acceptor.async_accept(asio::as_tuple(use_awaitable));
      if (ec) {
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
        continue;
      }
      if (!peer_is_our_user(sock)) {
        self->refused.fetch_add(1, std::memory_order_relaxed);
        boost::system::error_code ignored;
        sock.close(ignored);
        continue;
      }
      self->accepted.fetch_add(1, std::memory_order_relaxed);
      self->keep(core::async::spawn(self->ex, serve(self, std::move(sock), self->gate->admit())));
    }
  }

  static awaitable<void> serve(std::shared_ptr<Impl> self, tcp::socket client,
                               std::pair<bool, core::async::CancellationToken> admitted) {
    tcp::socket remote(self->ex);
    try {
      co_await self->relay_session(client, remote, admitted);
    } catch (...) {
      // A connection's failure (or the relay's stop) ends that connection only.
    }
    boost::system::error_code ignored;
    for (tcp::socket* s : {&client, &remote}) {
      s->shutdown(tcp::socket::shutdown_both, ignored);
      s->close(ignored);
    }
  }

  awaitable<void> relay_session(tcp::socket& client, tcp::socket& remote,
                                const std::pair<bool, core::async::CancellationToken>& admitted) {
    std::array<std::uint8_t, 262> buf{};
    // Greeting: version, methods. Only "no authentication" is offered to the browser.
    co_await asio::async_read(client, asio::buffer(buf, 2), use_awaitable);
    if (buf[0] != 0x05) co_return;
    const std::size_t nmethods = buf[1];
    co_await asio::async_read(client, asio::buffer(buf, nmethods), use_awaitable);
    bool no_auth = false;
    for (std::size_t i = 0; i < nmethods; ++i) no_auth |= buf[i] == 0x00;
    const std::array<std::uint8_t, 2> choice{0x05, static_cast<std::uint8_t>(no_auth ? 0x00 : 0xFF)};
    co_await asio::async_write(client, asio::buffer(choice), use_awaitable);
    if (!no_auth) co_return;

    co_await asio::async_read(client, asio::buffer(buf, 4), use_awaitable);
    if (buf[0] != 0x05) co_return;
    const std::uint8_t cmd = buf[1];
    Destination dest;
    dest.atyp = buf[3];
    if (dest.atyp == 0x01) {
      co_await asio::async_read(client, asio::buffer(buf, 4), use_awaitable);
      dest.raw.assign(buf.begin(), buf.begin() + 4);
      dest.host = asio::ip::make_address_v4(std::array<unsigned char, 4>{buf[0], buf[1], buf[2], buf[3]}).to_string();
    } else if (dest.atyp == 0x04) {
      co_await asio::async_read(client, asio::buffer(buf, 16), use_awaitable);
      dest.raw.assign(buf.begin(), buf.begin() + 16);
      std::array<unsigned char, 16> b{};
      std::copy_n(buf.begin(), 16, b.begin());
      dest.host = asio::ip::make_address_v6(b).to_string();
    } else if (dest.atyp == 0x03) {
      co_await asio::async_read(client, asio::buffer(buf, 1), use_awaitable);
      const std::size_t len = buf[0];
      co_await asio::async_read(client, asio::buffer(buf, len), use_awaitable);
      dest.raw.assign(buf.begin(), buf.begin() + len);
      dest.host.assign(reinterpret_cast<const char*>(buf.data()), len);
    } else {
      const auto reply = socks_reply(0x08);
      co_await asio::async_write(client, asio::buffer(reply), use_awaitable);
      co_return;
    }
    co_await asio::async_read(client, asio::buffer(buf, 2), use_awaitable);
    dest.port = static_cast<std::uint16_t>((buf[0] << 8) | buf[1]);
    if (cmd != 0x01) {
      const auto reply = socks_reply(0x07);
      co_await asio::async_write(client, asio::buffer(reply), use_awaitable);
      co_return;
    }
    if (dest.atyp == 0x03 && (dest.host.empty() || has_line_break(dest.host))) {
      const auto reply = socks_reply(0x04);
      co_await asio::async_write(client, asio::buffer(reply), use_awaitable);
      co_return;
    }

    // A closed gate refuses the connection; closing it later ends the tunnel.
    const auto& [open, token] = admitted;
    if (!open || token.is_cancelled()) {
      const auto reply = socks_reply(0x01);
      co_await asio::async_write(client, asio::buffer(reply), use_awaitable);
      co_return;
    }
    using namespace asio::experimental::awaitable_operators;
    co_await (tunnel(client, remote, dest) || token.cancelled());
  }

  awaitable<void> tunnel(tcp::socket& client, tcp::socket& remote, const Destination& dest) {
    std::string early;  // bytes the upstream sent after its reply, owed to the browser
    const std::uint8_t code = co_await open_upstream(remote, dest, early);
    const auto reply = socks_reply(code);
    co_await asio::async_write(client, asio::buffer(reply), use_awaitable);
    if (code != 0x00) co_return;
    if (!early.empty()) co_await asio::async_write(client, asio::buffer(early), use_awaitable);

    using namespace asio::experimental::awaitable_operators;
    co_await (pump(client, remote) || pump(remote, client));
  }

  static awaitable<void> pump(tcp::socket& from, tcp::socket& to) {
    std::array<char, 16384> data{};
    while (true) {
      auto [ec, n] = co_await from.async_read_some(asio::buffer(data), asio::as_tuple(use_awaitable));
      if (ec) co_return;
      auto [wec, w] = co_await asio::async_write(to, asio::buffer(data, n), asio::as_tuple(use_awaitable));
      (void)w;
      if (wec) co_return;
    }
  }

  // Connects `remote` through the upstream proxy to `dest`. Gives the SOCKS5 reply code.
  awaitable<std::uint8_t> open_upstream(tcp::socket& remote, const Destination& dest, std::string& early) {
    tcp::resolver resolver(ex);
    auto [rec, endpoints] =
        co_await resolver.async_resolve(upstream.host, std::to_string(upstream.port), asio::as_tuple(use_awaitable));
    if (rec) co_return 0x04;
    auto [cec, ep] = co_await asio::async_connect(remote, endpoints, asio::as_tuple(use_awaitable));
    (void)ep;
    if (cec) co_return 0x05;
    if (upstream.scheme == proto::kProxySocks5) co_return co_await socks5_connect(remote, dest, early);
    co_return co_await http_connect(remote, dest, early);
  }

  awaitable<std::uint8_t> http_connect(tcp::socket& remote, const Destination& dest, std::string& early) {
    const std::string authority = dest.authority();
    std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
    if (!upstream.username.empty() || !upstream.password.empty())
      request +=
          "Proxy-Authorization: Basic " + core::base64_encode(upstream.username + ":" + upstream.password) + "\r\n";
    request += "\r\n";
    co_await asio::async_write(remote, asio::buffer(request), use_awaitable);
    std::string header;
    std::array<char, 4096> chunk{};
    std::size_t end = std::string::npos;
    while (end == std::string::npos) {
      if (header.size() > kMaxHttpReplyHeader) co_return 0x01;
      auto [ec, n] = co_await remote.async_read_some(asio::buffer(chunk), asio::as_tuple(use_awaitable));
      if (ec) co_return 0x01;
      header.append(chunk.data(), n);
      end = header.find("\r\n\r\n");
    }
    early = header.substr(end + 4);
    // "HTTP/1.x 2xx ..."
    if (header.size() < 12 || header.compare(0, 5, "HTTP/") != 0) co_return 0x01;
    const auto sp = header.find(' ');
    if (sp == std::string::npos || sp + 1 >= header.size() || header[sp + 1] != '2') {
      early.clear();
      co_return header.compare(sp + 1, 3, "407") == 0 ? 0x02 : 0x05;
    }
    co_return 0x00;
  }

  awaitable<std::uint8_t> socks5_connect(tcp::socket& remote, const Destination& dest, std::string& early) {
    (void)early;
    const bool creds = !upstream.username.empty() || !upstream.password.empty();
    std::vector<std::uint8_t> hello =
        creds ? std::vector<std::uint8_t>{0x05, 0x02, 0x00, 0x02} : std::vector<std::uint8_t>{0x05, 0x01, 0x00};
    co_await asio::async_write(remote, asio::buffer(hello), use_awaitable);
    std::array<std::uint8_t, 262> buf{};
    co_await asio::async_read(remote, asio::buffer(buf, 2), use_awaitable);
    if (buf[0] != 0x05) co_return 0x01;
    if (buf[1] == 0x02) {
      if (!creds) co_return 0x02;
      std::vector<std::uint8_t> auth{0x01, static_cast<std::uint8_t>(upstream.username.size())};
      auth.insert(auth.end(), upstream.username.begin(), upstream.username.end());
      auth.push_back(static_cast<std::uint8_t>(upstream.password.size()));
      auth.insert(auth.end(), upstream.password.begin(), upstream.password.end());
      co_await asio::async_write(remote, asio::buffer(auth), use_awaitable);
      co_await asio::async_read(remote, asio::buffer(buf, 2), use_awaitable);
      if (buf[1] != 0x00) co_return 0x02;
    } else if (buf[1] != 0x00) {
      co_return 0x02;
    }
    std::vector<std::uint8_t> req{0x05, 0x01, 0x00, dest.atyp};
    if (dest.atyp == 0x03) req.push_back(static_cast<std::uint8_t>(dest.raw.size()));
    req.insert(req.end(), dest.raw.begin(), dest.raw.end());
    req.push_back(static_cast<std::uint8_t>(dest.port >> 8));
    req.push_back(static_cast<std::uint8_t>(dest.port & 0xFF));
    co_await asio::async_write(remote, asio::buffer(req), use_awaitable);
    co_await asio::async_read(remote, asio::buffer(buf, 4), use_awaitable);
    const std::uint8_t rep = buf[1];
    std::size_t addr_len = buf[3] == 0x01 ? 4 : buf[3] == 0x04 ? 16 : 0;
    if (buf[3] == 0x03) {
      co_await asio::async_read(remote, asio::buffer(buf, 1), use_awaitable);
      addr_len = buf[0];
    }
    co_await asio::async_read(remote, asio::buffer(buf, addr_len + 2), use_awaitable);
    co_return rep;
  }
};

ProxyRelay::ProxyRelay(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

ProxyRelay::~ProxyRelay() {
  for (auto& task : impl_->take_all()) task.abort();
}

namespace {

std::string_view trimmed_host(const ProxyConfig& upstream) {
  std::string_view host = upstream.host;
  while (!host.empty() && (host.front() == ' ' || host.front() == '\t')) host.remove_prefix(1);
  while (!host.empty() && (host.back() == ' ' || host.back() == '\t')) host.remove_suffix(1);
  return host;
}

// Why the relay cannot use the upstream, if it cannot.
std::optional<BrowserError> unusable_upstream(const ProxyConfig& upstream) {
  if (trimmed_host(upstream).empty()) return BrowserError::launch("Proxy host is empty");
  if (has_line_break(upstream.username) || has_line_break(upstream.password))
    return BrowserError::launch("Proxy credentials must not contain line breaks");
  if (upstream.port < 1 || upstream.port > 65535)
    return BrowserError::launch("Proxy port " + std::to_string(upstream.port) + " is out of range (1-65535)");
  if (upstream.scheme == proto::kProxySocks5 && (upstream.username.size() > 255 || upstream.password.size() > 255))
    return BrowserError::launch("SOCKS5 proxy credentials are longer than 255 bytes");
  if (upstream.scheme == proto::kProxyHttps)
    return BrowserError::launch("HTTPS upstream proxies are not supported by the local relay");
  return std::nullopt;
}

}  // namespace

core::Result<std::unique_ptr<ProxyRelay>, BrowserError> ProxyRelay::start(const ProxyConfig& upstream) {
  if (auto reason = unusable_upstream(upstream)) return core::Err(std::move(*reason));
  auto* runtime = core::async::Runtime::current();
  if (runtime == nullptr) return core::Err(BrowserError::launch("No async runtime is running for the relay"));
  return start(upstream, runtime->executor());
}

core::Result<std::unique_ptr<ProxyRelay>, BrowserError> ProxyRelay::start(const ProxyConfig& upstream,
                                                                          asio::any_io_executor executor) {
  if (auto reason = unusable_upstream(upstream)) return core::Err(std::move(*reason));
  auto impl = std::make_shared<Impl>();
  impl->upstream = upstream;
  impl->upstream.host = std::string(trimmed_host(upstream));
  impl->ex = executor;
  boost::system::error_code ec;
  tcp::acceptor acceptor(executor);
  const tcp::endpoint bind_at(asio::ip::address_v4::loopback(), 0);
  acceptor.open(bind_at.protocol(), ec);
  if (!ec) acceptor.bind(bind_at, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return core::Err(BrowserError::launch("Could not bind the relay on 127.0.0.1: " + ec.message()));
  const auto local = acceptor.local_endpoint(ec);
  if (ec) return core::Err(BrowserError::launch("Could not read the relay address: " + ec.message()));
  impl->local = SocketAddress{local.address().to_string(), local.port()};
  impl->keep(core::async::spawn(executor, Impl::accept_loop(impl, std::move(acceptor))));
  return std::unique_ptr<ProxyRelay>(new ProxyRelay(std::move(impl)));
}

const SocketAddress& ProxyRelay::local_address() const { return impl_->local; }

std::uint64_t ProxyRelay::accepted() const { return impl_->accepted.load(std::memory_order_relaxed); }
std::uint64_t ProxyRelay::refused() const { return impl_->refused.load(std::memory_order_relaxed); }

RelayControlHandles ProxyRelay::control_handles() const {
  return {impl_->gate, impl_->upstream.host, static_cast<std::uint16_t>(impl_->upstream.port)};
}

awaitable<void> ProxyRelay::stop(std::chrono::steady_clock::duration limit) {
  auto tasks = impl_->take_all();
  for (auto& task : tasks) task.abort();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (auto& task : tasks) (void)co_await task.join_until(deadline);
}

}  // namespace brindlecrest::browser::proxy
