// The engine's ClientHello and first HTTP/2 frames against those of the installed browser, both
// seen by one loopback TLS server. What the engine cannot reproduce with the BoringSSL it links is
// listed below (and in the README): anything else that differs fails the test.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "engine/http_engine.hpp"
#include "engine/tests/engine_fixture.hpp"
#include "support/chromium.hpp"
#include "support/tls_server.hpp"

namespace brindlecrest::engine {
namespace {

using namespace testing;
using brindlecrest::testing::ChromiumProcess;
using brindlecrest::testing::ClientHelloCapture;
using brindlecrest::testing::Http2Capture;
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
const std::set<std::uint16_t> kOnlyBrowserSignatures = {0x0904, 0x0905, 0x0906};  // ML-DSA-44, -65, -87
// BoringSSL pads a hello of 256 to 511 bytes (RFC 7685) as the last extension. Without the ML-KEM key
// share ours is that short in about one handshake of four (ECH GREASE's payload size is random);
// the browser's, with the key share, never is. A consequence of the missing group, listed with it.
constexpr std::uint16_t kPadding = 21;
std::vector<std::uint16_t> without_padding(std::vector<std::uint16_t> v) {
  if (!v.empty() && v.back() == kPadding) v.pop_back();
  return v;
}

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
  // Fresh profiles, fresh connections: a few handshakes to see the extension order change.
  for (int i = 0; i < 4; ++i) {
    auto resp = run(engine->fetch(profile("fp" + std::to_string(i)), get(url)));
    ASSERT_TRUE(resp) << resp.error().display();
    EXPECT_EQ(resp->protocol, "h2");
  }
  const auto hellos = server.hellos();
  ASSERT_EQ(hellos.size(), browser_hellos + 4);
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
  EXPECT_EQ(minus(as_set(without_padding(ours.extensions)), as_set(chrome.extensions)), kOnlyEngineExtensions);
  EXPECT_NE(chrome.extensions.back(), kPadding) << "the browser's hello was padded";
  for (const auto* h : {&chrome, &ours}) {
    const auto extensions = without_padding(h->extensions);
    ASSERT_GE(extensions.size(), 3u);
    EXPECT_TRUE(is_grease(extensions.front()));
    EXPECT_TRUE(is_grease(extensions.back()));
  }
  std::set<std::vector<std::uint16_t>> orders;
  for (std::size_t i = browser_hellos; i < hellos.size(); ++i) orders.insert(without_grease(without_padding(hellos[i].extensions)));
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
  // The browser also greases its signature algorithms; the engine's BoringSSL does not.
  auto chrome_signatures = without_grease(chrome.signature_algorithms);
  std::erase_if(chrome_signatures, [](std::uint16_t s) { return kOnlyBrowserSignatures.contains(s); });
  EXPECT_EQ(ours.signature_algorithms, chrome_signatures);
  EXPECT_EQ(minus(as_set(chrome.signature_algorithms), as_set(ours.signature_algorithms)), kOnlyBrowserSignatures);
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

}  // namespace
}  // namespace brindlecrest::engine
