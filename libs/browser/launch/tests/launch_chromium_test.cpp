#include <gtest/gtest.h>

#include <stdlib.h>

#include <boost/asio.hpp>
#include <thread>

#include "browser/cdp/cdp_client.hpp"
#include "browser/cdp/debug_address.hpp"
#include "browser/cdp/debug_http.hpp"
#include "browser/cdp/discovery.hpp"
#include "browser/cdp/tests/run_support.hpp"
#include "browser/launch/launcher.hpp"
#include "browser/launch/tests/launch_support.hpp"
#include "support/fake_proxy.hpp"
#include "support/chromium.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::browser::launch {
namespace {
namespace asio = boost::asio;
using brindlecrest::testing::TempDir;

using brindlecrest::browser::launch::testing::headless_test_settings;
using brindlecrest::browser::launch::testing::launch_owned;
using brindlecrest::browser::launch::testing::run_sync;

asio::awaitable<core::Result<void, BrowserError>> navigate(std::uint16_t port, std::string url) {
  auto page = co_await cdp::CdpClient::discover_page_target(port, 40);
  if (!page) co_return core::Err(std::move(page).error());
  cdp::Json params = cdp::Json::empty_object();
  params.set("url", url);
  auto r = co_await (*page)->send("Page.navigate", std::move(params));
  if (!r) co_return core::Err(std::move(r).error());
  co_return core::Ok;
}

class LaunchChromiumTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BC_REQUIRE_CHROMIUM();
    (void)cdp::testing::runtime();  // relays run on it
    ::setenv("BRINDLECREST_FORCE_NO_SANDBOX", brindlecrest::testing::running_as_root() ? "1" : "0", 1);
  }
  BrowserLaunchSettings settings(const TempDir& t) {
    auto s = headless_test_settings(t.path(), "chromium-profile");
    s.extra_args.emplace_back("--disable-quic");
    auto port = reserve_debug_port();
    EXPECT_TRUE(port);
    s.debug_port = port.value_or(0);
    return s;
  }
  // A profile that goes through the HTTP upstream on `port` with these credentials.
  core::Result<launch::testing::OwnedLaunch, BrowserError> launch_proxied(const TempDir& t, std::uint16_t port,
                                                                          const std::string& user,
                                                                          const std::string& password,
                                                                          const std::vector<std::string>& extra = {}) {
    return launch_owned(launcher_, [&] {
      auto s = settings(t);
      s.proxy = ProxyConfig{.scheme = 0, .host = "127.0.0.1", .port = port, .username = user, .password = password};
      s.extra_args.insert(s.extra_args.end(), extra.begin(), extra.end());
      return s;
    });
  }
  ChromiumLauncher launcher_;
};

TEST_F(LaunchChromiumTest, StartsOnReservedPortAndRelaunchesOnItsFolder) {
  TempDir t;
  ChromiumLauncher launcher;
  auto owned = launch_owned(launcher, [&] { return settings(t); });
  ASSERT_TRUE(owned) << owned.error().display();
  auto* launched = &owned->launched;
  const auto port = owned->port;
  EXPECT_TRUE(launched->process.id());

  auto version = run_sync(cdp::http_get_json(cdp::debug_address(port), "/json/version"));
  ASSERT_TRUE(version);
  EXPECT_TRUE(version->get_string("Browser"));

  // A second launch on the same folder reuses it.
  launched->process.kill();
  auto again = settings(t);
  auto relaunched = launcher.launch(std::move(again));
  ASSERT_TRUE(relaunched) << relaunched.error().display();
}

// The title of the first page target whose address starts with `url`, once it is `want` (bounded).
std::string page_title(std::uint16_t port, const std::string& url, const std::string& want) {
  std::string title;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (title != want && std::chrono::steady_clock::now() < deadline) {
    auto list = run_sync(cdp::http_get_json(cdp::debug_address(port), "/json/list"));
    if (list && list->is_array()) {
      for (const auto& target : list->array_items())
        if (target.get_string("url").value_or("").starts_with(url)) title = target.get_string("title").value_or("");
    }
    if (title != want) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return title;
}

// The browser also reads switches written with one dash: such extra arguments must not open a
// way around the relay.
TEST_F(LaunchChromiumTest, SingleDashSwitchesDoNotBypassTheRelay) {
  using brindlecrest::testing::FakeProxy;
  using brindlecrest::testing::PageServer;
  PageServer relayed("<html><head><title>relay-ok</title></head><body>through the relay</body></html>");
  PageServer direct("<html><head><title>bypassed</title></head><body>straight</body></html>");
  FakeProxy upstream(FakeProxy::Kind::Http, "profile-user", "secret");
  TempDir t;
  const std::string url = "http://relay-check.test:" + std::to_string(relayed.port()) + "/";
  auto owned = launch_proxied(
      t, upstream.port(), "profile-user", "secret",
      {"-proxy-bypass-list=*", "-host-resolver-rules=MAP relay-check.test 127.0.0.1:" + std::to_string(direct.port())});
  ASSERT_TRUE(owned) << owned.error().display();
  auto nav = run_sync(navigate(owned->port, url));
  ASSERT_TRUE(nav) << nav.error().display();
  EXPECT_EQ(page_title(owned->port, url, "relay-ok"), "relay-ok");
  EXPECT_EQ(direct.requests(), 0);
  EXPECT_GE(relayed.requests(), 1);
  EXPECT_GE(upstream.authorized(), 1);
}

TEST_F(LaunchChromiumTest, ReachesPageThroughRelayAndCredentialedUpstream) {
  using brindlecrest::testing::FakeProxy;
  using brindlecrest::testing::PageServer;
  PageServer page("<html><head><title>relay-ok</title></head><body>through the relay</body></html>");
  FakeProxy upstream(FakeProxy::Kind::Http, "profile-user", "pa:ss word");
  TempDir t;
  // A name that only the upstream can resolve: loopback names would bypass any proxy.
  const std::string url = "http://relay-check.test:" + std::to_string(page.port()) + "/";
  auto owned = launch_proxied(t, upstream.port(), "profile-user", "pa:ss word");
  ASSERT_TRUE(owned) << owned.error().display();
  auto* launched = &owned->launched;
  const auto port = owned->port;
  ASSERT_TRUE(launched->relay);
  auto nav = run_sync(navigate(port, url));
  ASSERT_TRUE(nav) << nav.error().display();

  EXPECT_EQ(page_title(port, url, "relay-ok"), "relay-ok");
  EXPECT_GE(page.requests(), 1);
  EXPECT_GE(upstream.authorized(), 1);
  EXPECT_EQ(upstream.refused(), 0);
  const auto targets = upstream.targets();
  EXPECT_NE(std::find(targets.begin(), targets.end(), "relay-check.test:" + std::to_string(page.port())),
            targets.end());
  EXPECT_GE(launched->relay->relay->accepted(), 1u);
}

}  // namespace
}  // namespace brindlecrest::browser::launch
