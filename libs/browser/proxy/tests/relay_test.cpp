/*
 * Exercises the relay over real loopback sockets, with local servers playing the destination and
 * the upstream proxy while the test body plays the browser through socks5_connect. A request goes
 * from fetch_through to the relay, on to the fake upstream and then to the page, and the counters
 * on the relay, the upstream and the page show how far a connection got. The relays run as tasks
 * on the test runtime, the test body uses blocking sockets, and run() waits for the awaitable
 * stop. Two tests need no relay: they check the /proc/net/tcp lookup and the endpoint rules on
 * fixed inputs.
 */
#include "browser/proxy/relay.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <poll.h>

#include <chrono>

#include "browser/cdp/tests/run_support.hpp"
#include "support/fake_proxy.hpp"

namespace brindlecrest::browser::proxy {
namespace {
using namespace testing;
using namespace std::chrono_literals;
using cdp::testing::run;

// The relays of these tests run on the test runtime.
core::Result<std::unique_ptr<ProxyRelay>, BrowserError> start_relay(const ProxyConfig& upstream) {
  // The executor is passed explicitly because the one-argument start would pick the calling
  // thread's runtime or the process's.
  return ProxyRelay::start(upstream, cdp::testing::runtime().executor());
}

// Sends one GET through the relay and returns what comes back. An empty result also stands for a
// failed SOCKS5 handshake, so callers that expect a refusal check `reply` too.
std::string fetch_through(std::uint16_t relay_port, const std::string& host, std::uint16_t port, int* reply = nullptr) {
  const int fd = socks5_connect(relay_port, host, port, reply);
  if (fd < 0) return {};
  send_all(fd, "GET / HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
  std::string out = recv_all(fd);
  ::close(fd);
  return out;
}

TEST(ProxyRelay, ForwardsThroughUpstreamWithCredentials) {
  PageServer page("<title>relayed</title>");
  for (auto kind : {FakeProxy::Kind::Http, FakeProxy::Kind::Socks5}) {
    SCOPED_TRACE(kind == FakeProxy::Kind::Http ? "http upstream" : "socks5 upstream");
    FakeProxy upstream(kind, "alice", "s3cr:et");
    // Scheme 0 selects an HTTP upstream and 2 a SOCKS5 one; it has to match the kind of the fake,
    // which speaks only that protocol.
    const std::int32_t scheme = kind == FakeProxy::Kind::Http ? 0 : 2;
    auto relay = start_relay(ProxyConfig{
        .scheme = scheme, .host = "127.0.0.1", .port = upstream.port(), .username = "alice", .password = "s3cr:et"});
    ASSERT_TRUE(relay) << relay.error().display();
    EXPECT_EQ((*relay)->local_address().ip, "127.0.0.1");

    const std::string body = fetch_through((*relay)->local_address().port, "page.test", page.port());
    EXPECT_NE(body.find("<title>relayed</title>"), std::string::npos) << body;
    EXPECT_EQ(upstream.authorized(), 1);
    // The upstream sees the name page.test and not an address, so the relay must hand host names
    // on unresolved.
    EXPECT_EQ(upstream.targets(), (std::vector<std::string>{"page.test:" + std::to_string(page.port())}));
    run((*relay)->stop(1s));
    // The address stays readable after stop, but nothing listens on its port any more.
    EXPECT_LT(connect_loopback((*relay)->local_address().port), 0);
  }
}

// Counts this process's threads: /proc/self/task has one directory per thread, and the entries "."
// and ".." are skipped.
int thread_count() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}

TEST(ProxyRelay, RelaysShareTheRuntimeThreads) {
  FakeProxy upstream(FakeProxy::Kind::Http, "u", "p");
  (void)cdp::testing::runtime();
  // Taken after the runtime() call, so that threads it starts belong to the baseline and are not
  // blamed on the relays.
  const int before = thread_count();
  std::vector<std::unique_ptr<ProxyRelay>> relays;
  for (int i = 0; i < 8; ++i) {
    auto relay = start_relay(ProxyConfig{.scheme = 0, .host = "127.0.0.1", .port = upstream.port()});
    ASSERT_TRUE(relay) << relay.error().display();
    relays.push_back(std::move(*relay));
  }
  // Checked while all eight relays are still alive in the vector; after the stops, a thread per
  // relay could already be gone.
  EXPECT_EQ(thread_count(), before);
  for (auto& r : relays) run(r->stop(1s));
}

// A tunnel that stays open until the relay stops: stopping closes it, waits for it, and a second
// stop has nothing left to do.
TEST(ProxyRelay, StopClosesOpenTunnelsAndIsHarmlessTwice) {
  // Reads and discards until its connection ends, so this side never closes the tunnel first and
  // the end seen below comes from stop.
  LoopbackServer silent([](int fd) {
    char buf[256];
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
  });
  FakeProxy upstream(FakeProxy::Kind::Socks5, "u", "p");
  auto relay = start_relay(
      ProxyConfig{.scheme = 2, .host = "127.0.0.1", .port = upstream.port(), .username = "u", .password = "p"});
  ASSERT_TRUE(relay) << relay.error().display();
  const int tunnel = socks5_connect((*relay)->local_address().port, "quiet.test", silent.port());
  ASSERT_GE(tunnel, 0);
  ASSERT_TRUE(send_all(tunnel, "hello"));

  const auto started = std::chrono::steady_clock::now();
  run((*relay)->stop(5s));
  run((*relay)->stop(5s));
  // Both stops together must take less than one limit, so a stop that merely sat out its 5 s would
  // fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  // The browser's side of the tunnel reads its end.
  pollfd p{tunnel, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 20'000), 1);
  char c;
  // Zero is an orderly close and -1 a reset; either one means the tunnel has ended.
  EXPECT_LE(::recv(tunnel, &c, 1, 0), 0);
  ::close(tunnel);
  EXPECT_LT(connect_loopback((*relay)->local_address().port), 0);
}

TEST(ProxyRelay, WrongCredentialsRefuseTheConnection) {
  PageServer page("x");
  for (auto kind : {FakeProxy::Kind::Http, FakeProxy::Kind::Socks5}) {
    FakeProxy upstream(kind, "alice", "right");
    auto relay = start_relay(ProxyConfig{.scheme = kind == FakeProxy::Kind::Http ? 0 : 2,
                                         .host = "127.0.0.1",
                                         .port = upstream.port(),
                                         .username = "alice",
                                         .password = "wrong"});
    ASSERT_TRUE(relay);
    int reply = -1;
    EXPECT_EQ(fetch_through((*relay)->local_address().port, "page.test", page.port(), &reply), "");
    EXPECT_EQ(reply, 2);  // not allowed by ruleset
    EXPECT_EQ(upstream.refused(), 1);
    // The page got no request, so a rejected login does not fall back to a direct connection.
    EXPECT_EQ(page.requests(), 0);
  }
}

TEST(ProxyRelay, UnreachableUpstreamGivesConnectionRefusedReply) {
  // Binding and closing at once yields a port number on which nothing listens.
  std::uint16_t dead_port = 0;
  ::close(listen_loopback(dead_port));
  auto relay = start_relay(ProxyConfig{.scheme = 0, .host = "127.0.0.1", .port = dead_port});
  // Starting succeeds although the upstream is dead; the failure shows only in the reply to a
  // connection.
  ASSERT_TRUE(relay);
  int reply = -1;
  EXPECT_EQ(fetch_through((*relay)->local_address().port, "a.test", 80, &reply), "");
  EXPECT_EQ(reply, 5);
}

TEST(ProxyRelay, RefusesUnusableUpstreams) {
  struct Case {
    ProxyConfig proxy;
    std::string text;
  };
  // A host of blanks counts as empty, and a lone line feed is enough to reject a username or
  // password.
  const Case cases[] = {
      {{.host = " ", .port = 8080}, "Proxy host is empty"},
      {{.host = "h", .port = 8080, .username = "a\r\nX-Injected: 1"}, "Proxy credentials must not contain line breaks"},
      {{.host = "h", .port = 8080, .password = "p\n"}, "Proxy credentials must not contain line breaks"},
      {{.host = "h", .port = 0}, "Proxy port 0 is out of range (1-65535)"},
  };
  for (const auto& c : cases) {
    auto r = start_relay(c.proxy);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.text);
  }
}

TEST(LoopbackPeerUid, FindsTheConnectionOwner) {
  // Ports are in hex: C350 is 50000 and 9C41 is 40001. Both ends of a loopback connection are
  // local sockets, so it fills two rows, each with its own owner; state 0A is the listener and 01
  // an established connection.
  const std::string table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:C350 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1 1\n"
      "   1: 0100007F:9C41 0100007F:C350 01 00000000:00000000 00:00000000 00000000  1000        0 2 1\n"
      "   2: 0100007F:C350 0100007F:9C41 01 00000000:00000000 00:00000000 00000000     0        0 3 1\n";
  // The peer's own row has the peer port as local and the relay port as remote, so 9C41 to C350
  // matches row 1 and gives 1000. Swapped ports match row 2 and give 0, which is root as a found
  // owner and not the same as none.
  EXPECT_EQ(loopback_peer_uid(table, 0x9C41, 0xC350), 1000u);
  EXPECT_EQ(loopback_peer_uid(table, 0xC350, 0x9C41), 0u);
  EXPECT_FALSE(loopback_peer_uid(table, 0x1234, 0xC350));
  EXPECT_FALSE(loopback_peer_uid("", 1, 2));
}

TEST(ProxyRelay, RefusesConnectionsOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to open a connection as another user";
  PageServer page("x");
  FakeProxy upstream(FakeProxy::Kind::Http, "u", "p");
  auto relay = start_relay(
      ProxyConfig{.scheme = 0, .host = "127.0.0.1", .port = upstream.port(), .username = "u", .password = "p"});
  ASSERT_TRUE(relay);
  const auto relay_port = (*relay)->local_address().port;
  // The child takes on another user id for good, so the attempt needs a process of its own. It
  // leaves through _exit, which skips the destructors and test teardown that belong to the parent.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The group is changed before the user, since setgid would fail once root is given up. Exit code
  // 0 means refused, 1 that the connection went through, and 2 that the ids could not be changed.
  if (child == 0) {
    // 65534 is "nobody" on Debian.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    int reply = -1;
    const int fd = socks5_connect(relay_port, "page.test", page.port(), &reply);
    ::_exit(fd < 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ((*relay)->refused(), 1u);
  // The foreign connection was turned away before the upstream was asked for anything.
  EXPECT_EQ(upstream.authorized(), 0);
  // Our own user still gets through.
  EXPECT_NE(fetch_through(relay_port, "page.test", page.port()).find("200 OK"), std::string::npos);
}

TEST(ValidateEndpoint, HostAndPortRules) {
  struct Case {
    std::string host;
    // Wide enough for 70000, which in 16 bits would wrap to 4464 and look like a valid port.
    std::uint32_t port;
    std::optional<std::string> reason;
  };
  // No reason means the endpoint is accepted: surrounding blanks are tolerated, and IPv6 may come
  // bare or in brackets, while "a:b" has a colon without being an address. The control character
  // case is split into two literals because "\x01b" would be read as the single character 0x1b.
  const Case cases[] = {
      {"proxy.example", 3128, std::nullopt},
      {" 10.0.0.1 ", 3128, std::nullopt},
      {"fe80::1", 1, std::nullopt},
      {"[::1]", 65535, std::nullopt},
      {"", 3128, "Proxy host '' is empty or invalid"},
      {"[nope]", 3128, "Proxy host '[nope]' is empty or invalid"},
      {"a:b", 3128, "Proxy host 'a:b' is empty or invalid"},
      {"a#b", 3128, "Proxy host 'a#b' is empty or invalid"},
      {"a,b", 3128, "Proxy host 'a,b' is empty or invalid"},
      {"a/b", 3128, "Proxy host 'a/b' is empty or invalid"},
      {"a?b", 3128, "Proxy host 'a?b' is empty or invalid"},
      {"a\\b", 3128, "Proxy host 'a\\b' is empty or invalid"},
      {"a\x01"
       "b",
       3128,
       "Proxy host 'a\x01"
       "b' is empty or invalid"},
      {"ok", 70000, "Proxy port 70000 is out of range (1-65535)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(validate_endpoint(ProxyConfig{.host = c.host, .port = c.port}), c.reason);
  }
}

}  // namespace
}  // namespace brindlecrest::browser::proxy
