#include <gtest/gtest.h>

#include "engine/http_engine.hpp"
#include "engine/tests/engine_fixture.hpp"
#include "support/fake_proxy.hpp"
#include "support/tls_server.hpp"

namespace brindlecrest::engine {
namespace {

using namespace testing;
using brindlecrest::testing::FakeProxy;
using brindlecrest::testing::TlsServerRequest;
using brindlecrest::testing::TlsServerResponse;
using brindlecrest::testing::TlsTestServer;
using EngineKind = EngineError::Kind;

EngineProfile through(FakeProxy::Kind kind, std::uint16_t port, std::string user = {}, std::string pass = {}) {
  EngineProfile p = profile("proxied-" + std::to_string(port) + user + pass);
  p.proxy = EngineProxy{kind == FakeProxy::Kind::Http ? EngineProxy::Scheme::Http : EngineProxy::Scheme::Socks5,
                        "127.0.0.1", port, std::move(user), std::move(pass)};
  return p;
}

TEST(EngineProxy, TunnelsThroughHttpAndSocks5ProxiesWithAndWithoutCredentials) {
  TlsTestServer server({.handler = [](const TlsServerRequest& r) { return TlsServerResponse{.body = "via " + r.protocol}; }});
  auto engine = make_engine(server.ca_file());
  struct Case {
    FakeProxy::Kind kind;
    const char* want_user;
    const char* want_pass;
    const char* user;
    const char* pass;
    std::optional<EngineKind> fails;
    const char* text = "";
  };
  const auto H = FakeProxy::Kind::Http, S = FakeProxy::Kind::Socks5;
  const Case cases[] = {
      {H, "", "", "", "", std::nullopt},
      {H, "alice", "s3cr:et", "alice", "s3cr:et", std::nullopt},
      {H, "alice", "s3cr:et", "alice", "wrong", EngineKind::ProxyAuth,
       "Proxy authentication failed: The proxy refused the credentials (HTTP 407)"},
      {H, "alice", "s3cr:et", "", "", EngineKind::ProxyAuth,
       "Proxy authentication failed: The proxy requires credentials (HTTP 407)"},
      {S, "", "", "", "", std::nullopt},
      {S, "bob", "pw", "bob", "pw", std::nullopt},
      {S, "bob", "pw", "bob", "nope", EngineKind::ProxyAuth,
       "Proxy authentication failed: The SOCKS5 proxy refused the credentials"},
      {S, "bob", "pw", "", "", EngineKind::ProxyAuth,
       "Proxy authentication failed: The SOCKS5 proxy requires credentials"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind == H ? "http" : "socks5") + " wants '" + c.want_user + "' given '" + c.user + ":" + c.pass + "'");
    FakeProxy proxy(c.kind, c.want_user, c.want_pass);
    // The proxy dials 127.0.0.1 whatever the name: the engine hands the name over unresolved.
    auto r = run(engine->fetch(through(c.kind, proxy.port(), c.user, c.pass), get(server.url("localhost", "/"))));
    if (!c.fails) {
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_EQ(r->body, "via h2");
      ASSERT_EQ(proxy.targets().size(), 1u);
      EXPECT_EQ(proxy.targets()[0], "localhost:" + std::to_string(server.port()));
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), *c.fails);
    EXPECT_EQ(r.error().display(), c.text);
  }
}

TEST(EngineProxy, SendsAPlainHttpRequestToAnHttpProxyInAbsoluteForm) {
  FakeProxy proxy(FakeProxy::Kind::Http, "u", "p");
  auto engine = make_engine("");
  auto r = run(engine->fetch(through(FakeProxy::Kind::Http, proxy.port(), "u", "p"), get("http://example.test:8080/a?b")));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->body, "proxied GET http://example.test:8080/a?b HTTP/1.1");
}

TEST(EngineProxy, AProxyThatHangsOrBreaksOffFailsClearlyWithinItsTimeLimit) {
  auto engine = make_engine("");
  for (auto kind : {FakeProxy::Kind::Http, FakeProxy::Kind::Socks5}) {
    SCOPED_TRACE(kind == FakeProxy::Kind::Http ? "http" : "socks5");
    FakeProxy silent(kind, "", "", FakeProxy::Behaviour::Silent);
    auto hung = run(engine->fetch(through(kind, silent.port()), get("https://example.test/", 400)));
    ASSERT_FALSE(hung);
    EXPECT_EQ(hung.error().kind(), EngineKind::Timeout);
    EXPECT_NE(hung.error().message().find("proxy"), std::string::npos) << hung.error().display();

    FakeProxy breaks(kind, "", "", FakeProxy::Behaviour::CloseMidHandshake);
    auto broken = run(engine->fetch(through(kind, breaks.port()), get("https://example.test/", 5000)));
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind(), EngineKind::Proxy);
    EXPECT_NE(broken.error().message().find("closed the connection"), std::string::npos) << broken.error().display();
  }
  std::uint16_t closed_port = 0;
  {
    FakeProxy gone(FakeProxy::Kind::Http, "", "");
    closed_port = gone.port();
  }
  auto unreachable = run(engine->fetch(through(FakeProxy::Kind::Socks5, closed_port), get("https://example.test/")));
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().kind(), EngineKind::Proxy);
  EXPECT_EQ(unreachable.error().message().rfind("Could not reach the proxy: ", 0), 0u) << unreachable.error().display();

  EngineProfile https = through(FakeProxy::Kind::Http, 1);
  https.proxy->scheme = EngineProxy::Scheme::Https;
  auto refused = run(engine->fetch(https, get("https://example.test/")));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Invalid request: HTTPS proxies are not supported by the HTTP engine");

  EngineProfile no_host = through(FakeProxy::Kind::Http, 8080);
  no_host.proxy->host = "  ";
  auto empty = run(engine->fetch(no_host, get("https://example.test/")));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().display(), "Proxy error: the proxy host is empty");
}

}  // namespace
}  // namespace brindlecrest::engine
