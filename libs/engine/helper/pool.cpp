#include "engine/helper/pool.hpp"

#include <boost/system/system_error.hpp>

namespace brindlecrest::engine::helper {

using wire::FailureKind;

namespace {

std::string proxy_key(const wire::Proxy& p) {
  if (p.kind == wire::ProxyKind::kNone) return "direct";
  return std::to_string(static_cast<int>(p.kind)) + "|" + p.host + ":" + std::to_string(p.port) + "|" + p.username +
         "|" + p.password + "|" + p.authorization;
}

}  // namespace

asio::awaitable<wire::Response> Pool::fetch(const wire::Fetch& f, std::string& stage) {
  const Fingerprint* fp = find_fingerprint(f.fingerprint);
  if (fp == nullptr) throw FetchError(FailureKind::kInvalid, "Unknown browser fingerprint '" + f.fingerprint + "'");
  if (f.proxy.kind == wire::ProxyKind::kHttps)
    throw FetchError(FailureKind::kInvalid, "HTTPS proxies are not supported by the HTTP engine");
  const std::string key = f.pool + "|" + fp->name + "|" + (f.https ? "https://" : "http://") + f.host + ":" +
                          std::to_string(f.port) + "|" + proxy_key(f.proxy);
  auto& slot = origins_[key];
  if (!slot) slot = std::make_unique<Origin>(ex_);
  Origin& o = *slot;
  for (int attempt = 0;; ++attempt) {
    auto conn = co_await acquire(o, f, *fp, key, stage);
    const bool reused = conn->exchanges > 0;
    ++conn->exchanges;
    try {
      auto resp = co_await conn->exchange(f, stage);
      resp.reused_connection = reused;
      conn->last_used = std::chrono::steady_clock::now();
      release(o, conn);
      co_return resp;
    } catch (const FetchError& e) {
      release(o, conn);
      // A kept connection the server had already closed: once more on a new one.
      if (attempt == 0 && reused && e.kind == FailureKind::kClosed) continue;
      throw;
    } catch (...) {
      release(o, conn);
      throw;
    }
  }
}

void Pool::release(Origin& o, const std::shared_ptr<Connection>& c) {
  if (auto* h1 = dynamic_cast<H1Connection*>(c.get())) h1->busy = false;
  o.changed.notify();
}

asio::awaitable<std::shared_ptr<Connection>> Pool::acquire(Origin& o, const wire::Fetch& f, const Fingerprint& fp,
                                                           const std::string& key, std::string& stage) {
  const std::uint32_t cap = config_.max_streams_per_connection;
  const auto idle_limit = std::chrono::milliseconds(config_.idle_timeout_ms);
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(o.conns, [&](const std::shared_ptr<Connection>& c) {
      return c->is_dead() || (c->has_room(0) && !c->is_h2() && now - c->last_used > idle_limit);
    });
    for (auto& c : o.conns) {
      if (!c->has_room(cap)) continue;
      if (auto* h1 = dynamic_cast<H1Connection*>(c.get())) h1->busy = true;
      co_return c;
    }
    // Until the first connection tells the protocol, others wait for it: HTTP/2 needs only one.
    const std::size_t max = std::max<std::uint32_t>(1, config_.max_connections_per_host);
    const std::size_t limit = o.protocol == Protocol::kH1   ? max
                              : o.protocol == Protocol::kH2 ? (cap == 0 ? 1 : max)
                                                            : 1;
    if (o.conns.size() + o.connecting < limit) {
      ++o.connecting;
      std::shared_ptr<Connection> c;
      try {
        c = co_await open(f, fp, key, stage);
      } catch (...) {
        --o.connecting;
        o.changed.notify();
        throw;
      }
      --o.connecting;
      o.protocol = c->is_h2() ? Protocol::kH2 : Protocol::kH1;
      if (auto* h1 = dynamic_cast<H1Connection*>(c.get())) h1->busy = true;
      o.conns.push_back(c);
      o.changed.notify();
      co_return c;
    }
    stage = "waiting for a free connection";
    co_await o.changed.wait();
  }
}

asio::awaitable<std::shared_ptr<Connection>> Pool::open(const wire::Fetch& f, const Fingerprint& fp,
                                                        const std::string& key, std::string& stage) {
  auto socket = std::make_unique<Socket>(ex_);
  bool absolute_form = false;
  if (f.proxy.kind != wire::ProxyKind::kNone) {
    try {
      co_await socket->connect(f.proxy.host, f.proxy.port, stage);
    } catch (const FetchError& e) {
      throw FetchError(FailureKind::kProxy, std::string("Could not reach the proxy: ") + e.what());
    }
    if (f.proxy.kind == wire::ProxyKind::kSocks5) {
      co_await socket->socks5_connect(f.proxy, f.host, f.port, stage);
    } else if (f.https) {
      co_await socket->http_connect(f.proxy, f.host, f.port, stage);
    } else {
      absolute_form = true;
    }
  } else {
    co_await socket->connect(f.host, f.port, stage);
  }
  if (!f.https) co_return std::make_shared<H1Connection>(std::move(socket), absolute_form, f.proxy.authorization);
  const std::string alpn = co_await socket->tls_handshake(tls_, fp, f.host, key, stage);
  if (alpn == "h2") co_return H2Connection::start(std::move(socket), fp);
  co_return std::make_shared<H1Connection>(std::move(socket), false, std::string());
}

}  // namespace brindlecrest::engine::helper
