// The engine's ClientHello and first HTTP/2 frames against those of the installed browser, both
// seen by one loopback TLS server. What the engine cannot reproduce with the BoringSSL it links is
// listed below (and in the README): anything else that differs fails the test.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "engine/http_engine.hpp"
#include "engine/tests/engine_fixture.hpp"
#include "support/chromium.hpp"
#include "support/loopback_http.hpp"
#include "support/temp_dir.hpp"
#include "support/tls_server.hpp"

namespace brindlecrest::engine {
namespace {

using namespace testing;
using brindlecrest::testing::ChromiumProcess;
using brindlecrest::testing::ClientHelloCapture;
using brindlecrest::testing::Http2Capture;
using brindlecrest::testing::TlsServerRequest;
using brindlecrest::testing::TlsServerResponse;
using brindlecrest::testing::TlsTestServer;

// GREASE values (RFC 8701) are random per connection: 0x?A?A with both bytes equal.
bool is_grease(std::uint16_t v) { return (v & 0x0F0F) == 0x0A0A && (v >> 8) == (v & 0xFF); }

std::vector<std::uint16_t> without_grease(std::vector<std::uint16_t> v) {
  std::erase_if(v, is_grease);
  return v;
}

std::set<std::uint16_t> as_set(const std::vector<std::uint16_t>& v) {
  auto w = without_grease(v);
  return {w.begin(), w.end()};
}

std::set<std::uint16_t> minus(const std::set<std::uint16_t>& a, const std::set<std::uint16_t>& b) {
  std::set<std::uint16_t> out;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.begin()));
  return out;
}

// The differences that remain, each for want of support in Debian's BoringSSL.
const std::set<std::uint16_t> kOnlyBrowserExtensions = {
    17613,   // application_settings under its new code point; the engine sends the old one
    0xCA34,  // TLS trust anchor identifiers
};
const std::set<std::uint16_t> kOnlyEngineExtensions = {17513};  // application_settings, old code point
const std::set<std::uint16_t> kOnlyBrowserGroups = {0x11EC};    // X25519MLKEM768
// BoringSSL pads a hello of 256 to 511 bytes (RFC 7685); without the ML-KEM key share ours is that
// short now and then, the browser's never. The engine makes such a hello again before sending it.
constexpr std::uint16_t kPadding = 21;

TEST(EngineFingerprint, MatchesTheInstalledBrowserSeenByOneServer) {
  BC_REQUIRE_CHROMIUM();
  TlsTestServer server({});
  const std::string url = server.url("localhost", "/");
  {
    ChromiumProcess browser({"--ignore-certificate-errors", url});
    ASSERT_TRUE(browser.started());
    ASSERT_TRUE(server.wait_for_hellos(1, std::chrono::seconds(60)));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (server.http2().empty() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_FALSE(server.http2().empty()) << "the browser sent no HTTP/2 request";
  }
  const std::size_t browser_hellos = server.hellos().size();
  const Http2Capture browser_h2 = server.http2().front();

  auto engine = make_engine(server.ca_file());
  // Fresh profiles, fresh connections: enough handshakes to see the extension order change, and
  // for a padded hello to show (about one in seven would be, left to BoringSSL).
  constexpr int kHandshakes = 40;
  for (int i = 0; i < kHandshakes; ++i) {
    auto resp = run(engine->fetch(profile("fp" + std::to_string(i)), get(url)));
    ASSERT_TRUE(resp) << resp.error().display();
    EXPECT_EQ(resp->protocol, "h2");
  }
  const auto hellos = server.hellos();
  ASSERT_EQ(hellos.size(), browser_hellos + kHandshakes);
  const ClientHelloCapture& chrome = hellos.front();
  const ClientHelloCapture& ours = hellos.back();
  const Http2Capture ours_h2 = server.http2().back();

  // Cipher suites: the same list in the same order, a GREASE value first.
  EXPECT_EQ(without_grease(ours.cipher_suites), without_grease(chrome.cipher_suites));
  ASSERT_FALSE(ours.cipher_suites.empty());
  EXPECT_TRUE(is_grease(ours.cipher_suites.front()));
  EXPECT_TRUE(is_grease(chrome.cipher_suites.front()));

  // Extensions: the same set but for the listed ones; GREASE first and last, the rest in an order
  // both permute per connection.
  EXPECT_EQ(minus(as_set(chrome.extensions), as_set(ours.extensions)), kOnlyBrowserExtensions);
  EXPECT_EQ(minus(as_set(ours.extensions), as_set(chrome.extensions)), kOnlyEngineExtensions);
  std::set<std::vector<std::uint16_t>> orders;
  for (std::size_t i = 0; i < hellos.size(); ++i) {
    SCOPED_TRACE(i < browser_hellos ? "the browser's hello" : "the engine's hello " + std::to_string(i));
    const auto& extensions = hellos[i].extensions;
    EXPECT_EQ(std::count(extensions.begin(), extensions.end(), kPadding), 0) << "a padded hello";
    ASSERT_GE(extensions.size(), 3u);
    EXPECT_TRUE(is_grease(extensions.front()));
    EXPECT_TRUE(is_grease(extensions.back()));
    if (i >= browser_hellos) orders.insert(without_grease(extensions));
  }
  EXPECT_GT(orders.size(), 1u) << "the engine sent its extensions in one fixed order";

  // Groups and key shares, signature algorithms, versions, ALPN, certificate compression, SNI.
  EXPECT_EQ(minus(as_set(chrome.supported_groups), as_set(ours.supported_groups)), kOnlyBrowserGroups);
  EXPECT_TRUE(minus(as_set(ours.supported_groups), as_set(chrome.supported_groups)).empty());
  auto chrome_groups = without_grease(chrome.supported_groups);
  std::erase_if(chrome_groups, [](std::uint16_t g) { return kOnlyBrowserGroups.contains(g); });
  EXPECT_EQ(without_grease(ours.supported_groups), chrome_groups);
  auto chrome_shares = without_grease(chrome.key_share_groups);
  std::erase_if(chrome_shares, [](std::uint16_t g) { return kOnlyBrowserGroups.contains(g); });
  EXPECT_EQ(without_grease(ours.key_share_groups), chrome_shares);
  // Signature algorithms: a fresh GREASE value first, then the same list.
  EXPECT_EQ(without_grease(ours.signature_algorithms), without_grease(chrome.signature_algorithms));
  for (const auto* h : {&chrome, &ours}) {
    ASSERT_FALSE(h->signature_algorithms.empty());
    EXPECT_TRUE(is_grease(h->signature_algorithms.front()));
  }
  std::set<std::uint16_t> signature_grease;
  for (std::size_t i = browser_hellos; i < hellos.size(); ++i) signature_grease.insert(hellos[i].signature_algorithms.front());
  EXPECT_GT(signature_grease.size(), 1u) << "the same GREASE value every time";
  EXPECT_EQ(without_grease(ours.supported_versions), without_grease(chrome.supported_versions));
  EXPECT_EQ(ours.alpn, chrome.alpn);
  EXPECT_EQ(ours.cert_compression, chrome.cert_compression);
  EXPECT_EQ(ours.server_name, chrome.server_name);
  ASSERT_EQ(ours.alps_protocols.size(), 1u);
  ASSERT_EQ(chrome.alps_protocols.size(), 1u);
  EXPECT_EQ(ours.alps_protocols[0].second, chrome.alps_protocols[0].second);

  // HTTP/2: SETTINGS in order, the connection window, the first HEADERS' priority and order.
  EXPECT_EQ(ours_h2.settings, browser_h2.settings);
  EXPECT_EQ(ours_h2.connection_window_increment, browser_h2.connection_window_increment);
  EXPECT_EQ(ours_h2.headers_priority, browser_h2.headers_priority);
  EXPECT_EQ(ours_h2.priority_weight, browser_h2.priority_weight);
  EXPECT_EQ(ours_h2.priority_exclusive, browser_h2.priority_exclusive);
  EXPECT_EQ(ours_h2.priority_depends_on, browser_h2.priority_depends_on);
  EXPECT_EQ(ours_h2.header_order, browser_h2.header_order);
}

// Everything the browser asks an origin for with its hints, and a page that brings one more
// request after its own, so that the browser is known to have taken the page's answer in.
constexpr std::string_view kEveryHint =
    "sec-ch-ua-arch, sec-ch-ua-bitness, sec-ch-ua-full-version, sec-ch-ua-full-version-list, sec-ch-ua-model, "
    "sec-ch-ua-platform-version, sec-ch-ua-wow64, sec-ch-ua-form-factors, sec-ch-device-memory, device-memory, "
    "sec-ch-dpr, dpr, sec-ch-viewport-width, viewport-width, sec-ch-viewport-height, rtt, downlink, ect, "
    "sec-ch-prefers-color-scheme, sec-ch-prefers-reduced-motion, sec-ch-prefers-reduced-transparency";

// The headers whose values follow from the browser version alone, not from its identity.
const std::set<std::string> kVersionValues = {
    "accept", "accept-encoding", "upgrade-insecure-requests", "sec-fetch-site", "sec-fetch-mode", "sec-fetch-user",
    "sec-fetch-dest", "priority", "ect", "sec-ch-ua-form-factors", "sec-ch-prefers-color-scheme",
    "sec-ch-prefers-reduced-motion", "sec-ch-prefers-reduced-transparency", "sec-ch-ua-mobile", "connection"};

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

// The names in order, and the version's own values, of one request's headers.
std::pair<std::vector<std::string>, std::map<std::string, std::string>> shape(const HeaderPairs& headers) {
  std::vector<std::string> names;
  std::map<std::string, std::string> values;
  for (const auto& [k, v] : headers) {
    std::string name = k;
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    if (name.starts_with(':')) continue;
    names.push_back(name);
    if (kVersionValues.contains(name)) values[name] = v;
  }
  return {names, values};
}

// Each navigation of the browser opened from its command line, and the engine's to the same
// addresses: over HTTP/2 and HTTP/1.1 with TLS, over plain HTTP to a loopback address, and after
// the origin asked for every hint (which the browser keeps in its profile folder across starts).
TEST(EngineHeaders, MatchTheInstalledBrowsersNavigationsSeenByOneServer) {
  BC_REQUIRE_CHROMIUM();
  std::mutex mu;
  std::map<std::string, std::vector<HeaderPairs>> seen;  // path -> each request's headers
  auto record = [&](const std::string& path, HeaderPairs headers) {
    std::lock_guard lock(mu);
    seen[path].push_back(std::move(headers));
  };
  auto count = [&](const std::string& path) {
    std::lock_guard lock(mu);
    return seen[path].size();
  };
  TlsTestServer::Handler handler = [&](const TlsServerRequest& r) {
    record(r.path, r.headers);
    TlsServerResponse resp;
    resp.headers = {{"content-type", "text/html"}};
    if (r.path == "/ask") resp.headers.emplace_back("accept-ch", std::string(kEveryHint));
    resp.body = "<img src='/img" + r.path + "'>";
    return resp;
  };
  TlsTestServer h2({.handler = handler});
  TlsTestServer h1({.alpn = {"http/1.1"}, .handler = handler});
  brindlecrest::testing::LoopbackHttpServer plain([&](const std::string& head) {
    HeaderPairs headers;
    std::size_t at = head.find("\r\n");
    while (at != std::string::npos && at + 2 < head.size()) {
      const auto end = head.find("\r\n", at + 2);
      const std::string line = head.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
      if (const auto colon = line.find(':'); colon != std::string::npos)
        headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
      at = end;
    }
    record("plain" + head.substr(4, head.find(' ', 4) - 4), std::move(headers));
    return brindlecrest::testing::LoopbackHttpServer::Response{.body = "<img src='/img'>"};
  });

  brindlecrest::testing::TempDir folder;
  // One start of the browser on one address, ended once the page's own request came, cleanly,
  // so that it writes down what the origin asked for.
  auto visit = [&](const std::string& url, const std::string& then) {
    ChromiumProcess browser({"--ignore-certificate-errors", "--user-data-dir=" + folder.path().string(), url});
    ASSERT_TRUE(browser.started());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (count(then) == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_GT(count(then), 0u) << "the browser never asked for " << then;
    ::kill(browser.pid(), SIGTERM);
    for (int i = 0; i < 600 && ::waitpid(browser.pid(), nullptr, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  };
  visit(h2.url("localhost", "/first"), "/img/first");
  visit(h2.url("localhost", "/ask"), "/img/ask");
  visit(h2.url("localhost", "/after"), "/img/after");
  visit(h1.url("localhost", "/h1"), "/img/h1");
  visit(plain.url("/loopback"), "plain/img");

  // Each test server has an authority of its own.
  auto on_h2 = make_engine(h2.ca_file());
  auto on_h1 = make_engine(h1.ca_file());
  const std::pair<BrowserEngine*, std::string> fetches[] = {
      {on_h2.get(), h2.url("localhost", "/first")}, {on_h2.get(), h2.url("localhost", "/ask")},
      {on_h2.get(), h2.url("localhost", "/after")}, {on_h1.get(), h1.url("localhost", "/h1")},
      {on_h1.get(), plain.url("/loopback")}};
  for (const auto& [engine, url] : fetches) {
    auto resp = run(engine->fetch(profile("headers"), get(url)));
    ASSERT_TRUE(resp) << url << ": " << resp.error().display();
  }
  std::lock_guard lock(mu);
  for (const std::string path : {"/first", "/after", "/h1", "plain/loopback"}) {
    SCOPED_TRACE(path);
    ASSERT_GE(seen[path].size(), 2u);
    const auto browser = shape(seen[path].front());
    auto ours = shape(seen[path].back());
    // The viewport hints: a tab opened from the command line has no size yet at its first
    // navigation, so the browser leaves them out there; a navigation in a tab that has one (as
    // the engine's stand for) carries them where the engine puts them.
    std::erase_if(ours.first, [](const std::string& n) { return n.find("viewport-") != std::string::npos; });
    EXPECT_EQ(ours.first, browser.first);
    EXPECT_EQ(ours.second, browser.second);
  }
  EXPECT_GT(shape(seen["/after"].back()).first.size(), shape(seen["/first"].back()).first.size() + 20)
      << "the hints the origin asked for are missing";
}

}  // namespace
}  // namespace brindlecrest::engine
