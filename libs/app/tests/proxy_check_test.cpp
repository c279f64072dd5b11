// Proxy tests against loopback HTTP and SOCKS5 proxies and a loopback geo-IP service: proxies that
// work, with and without credentials, that want or refuse them, that say nothing, that hang up,
// that are not there; answers of the common geo-IP services; batches with their progress and
// summary; the IP-change address.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "app/proxy/exit_lookup.hpp"
#include "app/proxy/ip_change.hpp"
#include "app/proxy/proxy_check.hpp"
#include "core/async/runtime.hpp"
#include "support/fake_proxy.hpp"
#include "support/loopback_http.hpp"

namespace brindlecrest::app::proxy {
namespace {

using namespace std::chrono_literals;
using brindlecrest::testing::FakeProxy;
using Server = brindlecrest::testing::LoopbackHttpServer;
using ProxyFailureKind = ProxyFailure::Kind;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kAnswer =
    R"({"ip":"203.0.113.7","city":"Osaka","region":"Osaka","country":"JP","org":"AS2516 KDDI CORPORATION",)"
    R"("timezone":"Asia/Tokyo"})";

class ProxyCheckTest : public ::testing::Test {
 protected:
  ProxyCheckTest()
      : geo_([this](const std::string& head) {
          std::lock_guard lock(mu_);
          heads_.push_back(head);
          if (Server::is_get(head, "/broken")) return Server::Response{.status = 500, .body = "down"};
          if (Server::is_get(head, "/words")) return Server::Response{.body = "hello", .content_type = "text/plain"};
          if (Server::is_get(head, "/position"))
            return Server::Response{.body = R"({"success":true,"latitude":34.69,"longitude":135.5})",
                                    .content_type = "application/json"};
          if (head.find("dns.test") != std::string::npos)
            return Server::Response{.body = R"({"dns":{"geo":"Germany - Example Networks","ip":"198.51.100.53"}})",
                                    .content_type = "application/json"};
          return Server::Response{.body = std::string(kAnswer), .content_type = "application/json"};
        }) {
    auto c = http::HttpClient::create();
    EXPECT_TRUE(c) << c.error().display();
    client_ = *c;
    // A name only the proxy can resolve: a lookup that went round it would fail.
    settings_.geoip_url = "http://geo.test:" + std::to_string(geo_.port()) + "/json";
    settings_.connect_timeout = 400ms;
    settings_.timeout = 1500ms;
  }

  static proto::ProxyConfig config(FakeProxy::Kind kind, std::uint16_t port, std::string user = {},
                                   std::string pass = {}) {
    return proto::ProxyConfig{.scheme = kind == FakeProxy::Kind::Socks5 ? proto::kProxySocks5 : proto::kProxyHttp,
                              .host = "127.0.0.1",
                              .port = port,
                              .username = std::move(user),
                              .password = std::move(pass)};
  }

  ProxyCheck check(const proto::ProxyConfig& proxy, LookupSettings settings) {
    auto r = runtime_.block_on(check_proxy(*client_, proxy, std::move(settings)));
    EXPECT_TRUE(r);
    return r ? std::move(r).value() : ProxyCheck{};
  }
  ProxyCheck check(const proto::ProxyConfig& proxy) { return check(proxy, settings_); }

  std::vector<std::string> heads() {
    std::lock_guard lock(mu_);
    return heads_;
  }

  core::async::Runtime runtime_{{.worker_threads = 2, .blocking_threads = 1}};
  std::mutex mu_;
  std::vector<std::string> heads_;
  Server geo_;
  std::shared_ptr<http::HttpClient> client_;
  LookupSettings settings_;
};

TEST_F(ProxyCheckTest, AWorkingProxyGivesItsExitAndPlace) {
  const FakeProxy::Kind kinds[] = {FakeProxy::Kind::Http, FakeProxy::Kind::Socks5};
  for (auto kind : kinds) {
    for (bool credentials : {false, true}) {
      SCOPED_TRACE(std::string(kind == FakeProxy::Kind::Http ? "http" : "socks5") + (credentials ? " with" : " without"));
      FakeProxy proxy(kind, credentials ? "alice" : "", credentials ? "s3cr:et" : "");
      const auto result = check(config(kind, proxy.port(), credentials ? "alice" : "", credentials ? "s3cr:et" : ""));
      ASSERT_TRUE(result.alive) << (result.failure ? result.failure->message : "");
      EXPECT_FALSE(result.failure);
      EXPECT_EQ(result.exit.ip, "203.0.113.7");
      EXPECT_EQ(result.exit.country_code, "JP");
      EXPECT_EQ(result.exit.country_name, "Japan");
      EXPECT_EQ(result.exit.city, "Osaka");
      EXPECT_EQ(result.exit.timezone, "Asia/Tokyo");
      EXPECT_EQ(result.exit.isp, "KDDI CORPORATION");
      EXPECT_FALSE(result.resolver);  // no probe configured
      EXPECT_EQ(proxy.authorized(), 1);
      ASSERT_EQ(proxy.targets().size(), 1u);
      EXPECT_EQ(proxy.targets()[0], "geo.test:" + std::to_string(geo_.port()));
    }
  }
  // Every test opens its own connection, also to a proxy tested just before.
  FakeProxy again(FakeProxy::Kind::Http, "", "");
  EXPECT_TRUE(check(config(FakeProxy::Kind::Http, again.port())).alive);
  EXPECT_TRUE(check(config(FakeProxy::Kind::Http, again.port())).alive);
  EXPECT_EQ(again.connections(), 2);
}

TEST_F(ProxyCheckTest, EachFailureIsNamedWithinItsLimits) {
  using B = FakeProxy::Behaviour;
  const auto H = FakeProxy::Kind::Http;
  const auto S = FakeProxy::Kind::Socks5;
  struct Case {
    const char* name;
    FakeProxy::Kind kind;
    std::string proxy_user, proxy_pass;  // what the proxy wants
    B behaviour;
    std::string user, pass;  // what the test gives
    ProxyFailureKind want;
    std::string text;  // the message holds it
  } cases[] = {
      {"http, wrong password", H, "alice", "right", B::Serve, "alice", "wrong-pw", ProxyFailureKind::AuthRejected,
       "rejected the user name or password (HTTP 407)"},
      {"http, none given", H, "alice", "right", B::Serve, "", "", ProxyFailureKind::AuthRequired,
       "requires a user name and password (HTTP 407)"},
      {"socks5, wrong password", S, "alice", "right", B::Serve, "alice", "wrong-pw", ProxyFailureKind::AuthRejected,
       "rejected the user name or password"},
      {"socks5, none given", S, "alice", "right", B::Serve, "", "", ProxyFailureKind::AuthRequired,
       "requires a user name and password"},
      {"http, silent", H, "", "", B::Silent, "", "", ProxyFailureKind::NoAnswer,
       "accepted the connection but did not answer within 400 ms"},
      {"socks5, silent", S, "", "", B::Silent, "alice", "pw", ProxyFailureKind::NoAnswer,
       "accepted the connection but did not answer within 400 ms"},
      {"http, hangs up", H, "", "", B::CloseMidHandshake, "", "", ProxyFailureKind::Closed,
       "closed the connection during the handshake"},
      {"socks5, hangs up", S, "", "", B::CloseMidHandshake, "", "", ProxyFailureKind::Closed,
       "closed the connection during the SOCKS5 handshake"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProxy proxy(c.kind, c.proxy_user, c.proxy_pass, c.behaviour);
    const auto started = Clock::now();
    const auto result = check(config(c.kind, proxy.port(), c.user, c.pass));
    const auto took = Clock::now() - started;
    EXPECT_FALSE(result.alive);
    ASSERT_TRUE(result.failure);
    EXPECT_EQ(result.failure->kind, c.want) << result.failure->message;
    EXPECT_NE(result.failure->message.find("Proxy 127.0.0.1:" + std::to_string(proxy.port())), std::string::npos)
        << result.failure->message;
    EXPECT_NE(result.failure->message.find(c.text), std::string::npos) << result.failure->message;
    EXPECT_EQ(result.failure->message.find("wrong-pw"), std::string::npos);
    EXPECT_EQ(result.latency_ms, 0u);
    EXPECT_TRUE(result.exit == ExitInfo{});
    // A bound, not a speed: a silent proxy must not hold the test past its limit.
    EXPECT_LT(took, 5s);
  }
  EXPECT_TRUE(heads().empty());  // none of them reached the service
}

// The guard's position of the exit, asked beside the browser's start: through the profile's
// proxy (a name only the proxy resolves), and none for every failure.
TEST_F(ProxyCheckTest, ExitPositionComesThroughTheProfilesProxy) {
  FakeProxy proxy(FakeProxy::Kind::Http, "alice", "s3cr:et");
  const std::string base = "http://geo.test:" + std::to_string(geo_.port());
  auto position = [&](std::optional<proto::ProxyConfig> via, std::string path) {
    auto r = runtime_.block_on(lookup_exit_position(client_, std::move(via), base + path, 1500ms));
    EXPECT_TRUE(r);
    return r ? std::move(r).value() : std::nullopt;
  };
  const auto through = config(FakeProxy::Kind::Http, proxy.port(), "alice", "s3cr:et");
  auto found = position(through, "/position");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(core::json::write_compact(*found), R"({"accuracy":5000.0,"latitude":34.69,"longitude":135.5})");
  EXPECT_EQ(proxy.authorized(), 1);
  EXPECT_FALSE(position(through, "/broken").has_value());
  EXPECT_FALSE(position(through, "/json").has_value());  // an answer without a position
  EXPECT_FALSE(position(config(FakeProxy::Kind::Http, proxy.port(), "alice", "wrong"), "/position").has_value());
  EXPECT_FALSE(position(std::nullopt, "/position").has_value());  // only the proxy knows geo.test
}

TEST_F(ProxyCheckTest, AProxyThatIsNotThereOrCannotBeResolved) {
  std::uint16_t port = 0;
  {
    FakeProxy gone(FakeProxy::Kind::Socks5, "", "");
    port = gone.port();
  }
  auto refused = check(config(FakeProxy::Kind::Socks5, port));
  ASSERT_TRUE(refused.failure);
  EXPECT_EQ(refused.failure->kind, ProxyFailureKind::Unreachable);
  EXPECT_EQ(refused.failure->message, "Cannot connect to proxy 127.0.0.1:" + std::to_string(port) + ": Connection refused");

  auto named = config(FakeProxy::Kind::Http, 3128);
  named.host = "no-such-proxy.invalid";
  auto unresolved = check(named);
  ASSERT_TRUE(unresolved.failure);
  // A machine whose resolver is slow to give up on a name reaches the connect limit first.
  if (unresolved.failure->kind == ProxyFailureKind::ConnectTimedOut) {
    EXPECT_EQ(unresolved.failure->message.rfind("No connection to proxy no-such-proxy.invalid:3128 within ", 0), 0u)
        << unresolved.failure->message;
    return;
  }
  EXPECT_EQ(unresolved.failure->kind, ProxyFailureKind::Unreachable);
  EXPECT_EQ(unresolved.failure->message, "Cannot resolve the proxy host 'no-such-proxy.invalid'");
}

TEST_F(ProxyCheckTest, AProxyThatCannotReachTheService) {
  std::uint16_t closed = 0;
  {
    Server gone([](const std::string&) { return Server::Response{}; });
    closed = static_cast<std::uint16_t>(gone.port());
  }
  auto settings = settings_;
  settings.geoip_url = "http://geo.test:" + std::to_string(closed) + "/json";
  FakeProxy http(FakeProxy::Kind::Http, "", "");
  FakeProxy socks(FakeProxy::Kind::Socks5, "", "");
  struct Case {
    FakeProxy::Kind kind;
    std::uint16_t port;
    std::string text;
  } cases[] = {
      {FakeProxy::Kind::Http, http.port(), " refused the tunnel to geo.test (HTTP 502)"},
      {FakeProxy::Kind::Socks5, socks.port(), " could not connect to geo.test ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto result = check(config(c.kind, c.port), settings);
    EXPECT_FALSE(result.alive);
    ASSERT_TRUE(result.failure);
    EXPECT_EQ(result.failure->kind, ProxyFailureKind::TargetRefused);
    EXPECT_NE(result.failure->message.find(c.text), std::string::npos) << result.failure->message;
  }
}

TEST_F(ProxyCheckTest, AServiceThatFailsBehindAWorkingProxy) {
  FakeProxy proxy(FakeProxy::Kind::Socks5, "", "");
  struct Case {
    std::string path;
    std::string text;
  } cases[] = {
      {"/broken", "The geo-IP service geo.test answered HTTP 500"},
      {"/words", "The geo-IP service geo.test gave no usable answer: not JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto settings = settings_;
    settings.geoip_url = "http://geo.test:" + std::to_string(geo_.port()) + c.path;
    auto result = check(config(FakeProxy::Kind::Socks5, proxy.port()), settings);
    // The proxy carried the request: it is alive, without a place.
    EXPECT_TRUE(result.alive);
    ASSERT_TRUE(result.failure);
    EXPECT_EQ(result.failure->kind, ProxyFailureKind::LookupFailed);
    EXPECT_TRUE(result.failure->message.starts_with(c.text)) << result.failure->message;
    EXPECT_TRUE(result.exit.ip.empty());
  }
}

TEST_F(ProxyCheckTest, TheDnsProbeNamesTheResolverWithAFreshNameEachTime) {
  FakeProxy proxy(FakeProxy::Kind::Http, "", "");
  auto settings = settings_;
  settings.dns_probe_url = "http://{random}.dns.test:" + std::to_string(geo_.port()) + "/dns";
  for (int i = 0; i < 2; ++i) {
    auto result = check(config(FakeProxy::Kind::Http, proxy.port()), settings);
    ASSERT_TRUE(result.alive);
    ASSERT_TRUE(result.resolver);
    EXPECT_EQ(result.resolver->ip, "198.51.100.53");
    EXPECT_EQ(result.resolver->country_name, "Germany");
    EXPECT_EQ(result.resolver->isp, "Example Networks");
    EXPECT_EQ(result.exit.ip, "203.0.113.7");
  }
  std::vector<std::string> probed;
  for (const auto& h : heads())
    if (h.find("dns.test") != std::string::npos) probed.push_back(Server::header(h, "Host"));
  ASSERT_EQ(probed.size(), 2u);
  EXPECT_NE(probed[0], probed[1]);
  EXPECT_TRUE(probed[0].ends_with(".dns.test:" + std::to_string(geo_.port()))) << probed[0];

  // A probe that gets no answer leaves the resolver out and the proxy alive.
  settings.dns_probe_url = "http://dns.test:" + std::to_string(geo_.port()) + "/broken";
  auto quiet = check(config(FakeProxy::Kind::Http, proxy.port()), settings);
  EXPECT_TRUE(quiet.alive);
  EXPECT_FALSE(quiet.resolver);
}

TEST_F(ProxyCheckTest, ABatchTestsEachProxyOnceWithProgressAndASummary) {
  FakeProxy http(FakeProxy::Kind::Http, "", "");
  FakeProxy socks(FakeProxy::Kind::Socks5, "bob", "pw");
  FakeProxy silent(FakeProxy::Kind::Http, "", "", FakeProxy::Behaviour::Silent);
  std::vector<proto::ProxyConfig> proxies = {
      config(FakeProxy::Kind::Http, http.port()),
      config(FakeProxy::Kind::Socks5, socks.port(), "bob", "pw"),
      config(FakeProxy::Kind::Socks5, socks.port(), "bob", "nope"),
      config(FakeProxy::Kind::Http, silent.port()),
      config(FakeProxy::Kind::Http, http.port()),  // the first again
  };
  proxies[4].host = " 127.0.0.1 ";
  std::vector<BatchProgress> seen;
  BatchOptions options;
  options.concurrency = 2;
  options.on_progress = [&](const BatchProgress& p) { seen.push_back(p); };
  auto r = runtime_.block_on(check_proxies(client_, proxies, settings_, options));
  ASSERT_TRUE(r);
  const auto& results = *r;
  ASSERT_EQ(results.size(), 5u);
  EXPECT_TRUE(results[0].alive);
  EXPECT_TRUE(results[1].alive);
  EXPECT_EQ(results[2].failure->kind, ProxyFailureKind::AuthRejected);
  EXPECT_EQ(results[3].failure->kind, ProxyFailureKind::NoAnswer);
  EXPECT_TRUE(results[4].alive);
  EXPECT_EQ(http.connections(), 1);  // the copy shares the first one's test

  ASSERT_EQ(seen.size(), 5u);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].done, i + 1);
    EXPECT_EQ(seen[i].total, 5u);
    EXPECT_EQ(seen[i].alive + seen[i].dead, i + 1);
  }
  EXPECT_EQ(seen.back().alive, 3u);

  const auto summary = summarize(results);
  EXPECT_EQ(summary.text(), "5 proxies tested: 3 alive, 2 dead (1 auth_rejected, 1 no_answer)");
  ASSERT_EQ(summary.failures.size(), 2u);
  EXPECT_NE(summary.failures[0].example.find("rejected the user name or password"), std::string::npos);
}

TEST_F(ProxyCheckTest, ACancelledBatchEndsAtOnce) {
  std::vector<std::unique_ptr<FakeProxy>> silent;
  std::vector<proto::ProxyConfig> proxies;
  for (int i = 0; i < 6; ++i) {
    silent.push_back(std::make_unique<FakeProxy>(FakeProxy::Kind::Socks5, "", "", FakeProxy::Behaviour::Silent));
    proxies.push_back(config(FakeProxy::Kind::Socks5, silent.back()->port()));
  }
  auto settings = settings_;
  settings.connect_timeout = 20s;
  settings.timeout = 30s;
  core::async::CancellationToken cancel;
  BatchOptions options;
  options.concurrency = 2;
  options.cancel = cancel;
  options.on_progress = [&](const BatchProgress&) {};
  std::thread canceller([&] {
    std::this_thread::sleep_for(200ms);
    cancel.cancel();
  });
  const auto started = Clock::now();
  auto r = runtime_.block_on(check_proxies(client_, proxies, settings, options));
  canceller.join();
  EXPECT_LT(Clock::now() - started, 10s);
  ASSERT_TRUE(r);
  for (const auto& c : *r) {
    ASSERT_TRUE(c.failure);
    EXPECT_EQ(c.failure->kind, ProxyFailureKind::Cancelled);
  }
  EXPECT_EQ(summarize(*r).text(), "6 proxies tested: 0 alive, 6 dead (6 cancelled)");
}

TEST(ExitAnswer, ReadsTheCommonServicesShapes) {
  struct Case {
    const char* name;
    std::string body;
    ExitInfo want;
  } cases[] = {
      {"ipinfo", std::string(kAnswer),
       {"203.0.113.7", "JP", "Japan", "Osaka", "Asia/Tokyo", "KDDI CORPORATION", AddressKind::Unknown}},
      {"ip-api",
       R"({"status":"success","country":"Germany","countryCode":"DE","city":"Berlin","timezone":"Europe/Berlin",)"
       R"("isp":"Hetzner Online GmbH","mobile":false,"proxy":false,"hosting":true,"query":"198.51.100.4"})",
       {"198.51.100.4", "DE", "Germany", "Berlin", "Europe/Berlin", "Hetzner Online GmbH", AddressKind::Datacenter}},
      {"ipwho",
       R"({"ip":"2001:db8::1","success":true,"country":"France","country_code":"FR","city":"Paris",)"
       R"("connection":{"isp":"Orange","org":"Orange S.A."},"timezone":{"id":"Europe/Paris","utc":"+01:00"}})",
       {"2001:db8::1", "FR", "France", "Paris", "Europe/Paris", "Orange", AddressKind::Unknown}},
      {"flags, neither",
       R"({"query":"192.0.2.9","countryCode":"us","mobile":false,"hosting":false})",
       {"192.0.2.9", "US", "United States", "", "", "", AddressKind::Residential}},
      {"mobile", R"({"ip":"192.0.2.10","mobile":true,"hosting":true})",
       {"192.0.2.10", "", "", "", "", "", AddressKind::Mobile}},
      {"company type", R"({"ip":"192.0.2.11","company":{"type":"isp"}})",
       {"192.0.2.11", "", "", "", "", "", AddressKind::Residential}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = read_exit_answer(c.body);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, c.want);
  }
  struct Bad {
    std::string body;
    std::string text;
  } bad[] = {
      {"<html>", "not JSON"},
      {"[1]", "not a JSON object"},
      {R"({"city":"x"})", "it names no IP address"},
      {R"({"ip":"not-an-ip"})", "'not-an-ip' is not an IP address"},
      {R"({"status":"fail","message":"private range","query":"10.0.0.1"})", "the service failed: private range"},
      {R"({"success":false,"message":"rate limited","ip":"1.2.3.4"})", "the service failed: rate limited"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.body);
    auto got = read_exit_answer(b.body);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with(b.text)) << got.error();
  }
  EXPECT_EQ(country_name_of("de"), "Germany");
  EXPECT_EQ(country_name_of("ZZ"), "");
  EXPECT_EQ(country_name_of("DEU"), "");
}

TEST(ClientProxy, NamesTheProxyWithoutItsCredentials) {
  proto::ProxyConfig p{.scheme = proto::kProxySocks5, .host = " ::1 ", .port = 1080, .username = "u", .password = "p@ss"};
  auto socks = client_proxy(p);
  EXPECT_EQ(socks.url, "socks5h://[::1]:1080");  // names resolved by the proxy
  EXPECT_EQ(socks.username, "u");
  EXPECT_EQ(socks.password, "p@ss");
  p.scheme = proto::kProxyHttps;
  p.host = "proxy.example";
  EXPECT_EQ(client_proxy(p).url, "https://proxy.example:1080");
  p.scheme = proto::kProxyHttp;
  EXPECT_EQ(client_proxy(p).url, "http://proxy.example:1080");
}

TEST(IpChange, OpensTheLinkAndKeepsItsKeyOutOfEveryText) {
  std::vector<std::string> seen;
  std::mutex mu;
  int status = 200;
  Server provider([&](const std::string& head) {
    std::lock_guard lock(mu);
    seen.push_back(head);
    return Server::Response{.status = status, .body = "ok"};
  });
  auto client = http::HttpClient::create();
  ASSERT_TRUE(client);
  core::async::Runtime runtime({.worker_threads = 1, .blocking_threads = 1});
  const std::string link = provider.url("/api/rotate?key=very-secret-key");

  auto changed = runtime.block_on(change_exit_ip(**client, link));
  ASSERT_TRUE(changed);
  EXPECT_TRUE(*changed);
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].starts_with("GET /api/rotate?key=very-secret-key HTTP/1.1"));
  }

  status = 403;
  auto refused = runtime.block_on(change_exit_ip(**client, link));
  ASSERT_TRUE(refused);
  ASSERT_FALSE(*refused);
  EXPECT_EQ(refused->error(), "The IP change at http://127.0.0.1/… was refused (HTTP 403)");

  std::uint16_t port = 0;
  {
    Server gone([](const std::string&) { return Server::Response{}; });
    port = static_cast<std::uint16_t>(gone.port());
  }
  auto down = runtime.block_on(
      change_exit_ip(**client, "http://127.0.0.1:" + std::to_string(port) + "/rotate?key=very-secret-key"));
  ASSERT_TRUE(down);
  ASSERT_FALSE(*down);
  EXPECT_EQ(down->error(), "The IP change at http://127.0.0.1/… failed: no connection");
  auto unusable = runtime.block_on(change_exit_ip(**client, "ftp://host/very-secret-key"));
  ASSERT_TRUE(unusable);
  ASSERT_FALSE(*unusable);
  EXPECT_EQ(unusable->error().find("very-secret-key"), std::string::npos) << unusable->error();
}

}  // namespace
}  // namespace brindlecrest::app::proxy
