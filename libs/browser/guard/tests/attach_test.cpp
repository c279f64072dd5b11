#include "browser/guard/fingerprint_guard.hpp"

#include <gtest/gtest.h>

#include "browser/cdp/tests/run_support.hpp"
#include "browser/guard/tests/fake_browser.hpp"

namespace brindlecrest::browser::guard {
namespace {

using cdp::testing::run;
using testing::FakeBrowser;

struct BrowserScript {
  std::string product = "HeadlessChrome/120.0.6099.109";
  std::string targets = R"([{"targetId":"T1","type":"page","url":"about:blank"}])";
  std::vector<std::string> attached = {testing::attached_event("S1", "T1", "page", "about:blank", false)};
};

void script(FakeBrowser& fake, BrowserScript s) {
  fake.peer.set_http_json("/json/version", "{\"webSocketDebuggerUrl\":\"" + fake.peer.ws_url() + "\"}");
  fake.on([s](const testing::SentCommand& c, int) -> std::optional<FakeBrowser::Answer> {
    FakeBrowser::Answer a;
    if (c.method == "Browser.getVersion") {
      a.result = "{\"product\":\"" + s.product + "\",\"userAgent\":\"Mozilla/5.0\"}";
    } else if (c.method == "Target.createTarget") {
      a.error = std::make_pair(-32000, "no new targets here");
    } else if (c.method == "Emulation.getScreenInfos") {
      a.result = R"({"screenInfos":[{"availLeft":0,"availTop":0,"availWidth":1920,"availHeight":1040,)"
                 R"("devicePixelRatio":1,"isPrimary":true}]})";
    } else if (c.method == "Target.setAutoAttach" && c.session_id.empty()) {
      a.then_send = s.attached;
    } else if (c.method == "Target.getTargets") {
      a.result = "{\"targetInfos\":" + s.targets + "}";
    } else if (c.method == "Browser.getWindowForTarget") {
      a.result = R"({"windowId":7,"bounds":{"width":800,"height":600}})";
    } else {
      return std::nullopt;
    }
    return a;
  });
}

GuardOptions quick() {
  GuardOptions o;
  o.connect_attempts = 3;
  o.discovery.retry_interval = std::chrono::milliseconds(20);
  o.page_wait = std::chrono::milliseconds(300);
  o.probes.hints_window = std::chrono::milliseconds(0);
  o.stop_limit = std::chrono::milliseconds(500);
  return o;
}

FingerprintConfig mac_identity() {
  FingerprintConfig f;
  f.os_platform = "MacIntel";
  f.user_agent = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)";
  f.screen_width = 1440;
  f.screen_height = 900;
  f.device_scale_factor = 1;
  f.timezone_id = "Europe/Berlin";
  return f;
}

core::Result<FingerprintGuard, BrowserError> attach(FakeBrowser& fake, std::optional<FingerprintConfig> f,
                                                    bool skip_sizing = false, bool headless = false) {
  return run(FingerprintGuard::attach(fake.peer.port(), std::move(f), std::nullopt,
                                      std::make_shared<ProtectionScriptProvider>(), skip_sizing, headless, quick()));
}

TEST(GuardAttach, ProtectsExistingPagesSizesTheWindowAndStops) {
  FakeBrowser fake;
  script(fake, {});
  auto guard = attach(fake, mac_identity());
  ASSERT_TRUE(guard.has_value()) << guard.error().display();
  auto browser = fake.methods("");
  auto has = [&](std::string_view m) { return std::find(browser.begin(), browser.end(), m) != browser.end(); };
  EXPECT_TRUE(has("Browser.setPermission"));
  EXPECT_TRUE(has("Browser.setWindowBounds"));
  for (const auto& c : fake.sent()) {
    if (c.method == "Browser.setWindowBounds") {
      EXPECT_EQ(c.params, R"({"bounds":{"height":875,"left":0,"top":25,"width":1440},"windowId":7})");
    }
    if (c.method == "Browser.setPermission" && c.params.find("geolocation") != std::string::npos) {
      EXPECT_EQ(c.params, R"({"permission":{"name":"geolocation"},"setting":"denied"})");
    }
  }
  // Document requests are held at browser level only once the existing pages are protected.
  auto held = std::find(browser.begin(), browser.end(), "Fetch.enable");
  ASSERT_NE(held, browser.end());
  EXPECT_GT(held, std::find(browser.begin(), browser.end(), "Browser.setWindowBounds"));
  auto page = fake.methods("S1");
  EXPECT_NE(std::find(page.begin(), page.end(), "Emulation.setTimezoneOverride"), page.end());
  EXPECT_NE(std::find(page.begin(), page.end(), "Emulation.setDeviceMetricsOverride"), page.end());
  EXPECT_EQ(guard->geolocation, std::nullopt);
  run(guard->shutdown());
  EXPECT_FALSE(guard->follower.has_value());
  EXPECT_TRUE(guard->client->cancel_token().is_cancelled());
  run(guard->shutdown());
}

// A position looked up beside the browser's start is taken as is: no page of the browser asks
// for it. The browser-level commands that go out together keep the order they depend on.
TEST(GuardAttach, TakesAnEarlyPositionAndKeepsTheBrowserLevelOrder) {
  for (const bool found : {true, false}) {
    SCOPED_TRACE(found ? "position found" : "no position");
    FakeBrowser fake;
    script(fake, {});
    auto options = quick();
    options.probes.exit_position = [found]() -> boost::asio::awaitable<std::optional<Json>> {
      if (!found) co_return std::nullopt;
      co_return geolocation_override(true, 35.0, 139.0);
    };
    auto guard = run(FingerprintGuard::attach(fake.peer.port(), mac_identity(), std::nullopt,
                                              std::make_shared<ProtectionScriptProvider>(), false, false, options));
    ASSERT_TRUE(guard.has_value()) << guard.error().display();
    std::vector<std::string> order;
    int pages_opened = 0;  // the native values' page only
    for (const auto& c : fake.sent()) {
      if (!c.session_id.empty()) continue;
      pages_opened += c.method == "Target.createTarget";
      if (c.method == "Browser.setPermission") {
        order.push_back(c.params.find("geolocation") != std::string::npos ? "deny geolocation" : "deny window-management");
      } else if (c.method == "Browser.getVersion" || c.method == "Target.setAutoAttach" ||
                 c.method == "Target.getTargets") {
        order.push_back(c.method);
      }
    }
    std::vector<std::string> expected = {"Browser.getVersion", "deny window-management", "Target.setAutoAttach",
                                         "Target.getTargets"};
    if (!found) expected.insert(expected.begin() + 1, "deny geolocation");
    EXPECT_EQ(order, expected);
    EXPECT_EQ(pages_opened, 1);
    auto page = fake.methods("S1");
    const bool overridden = std::find(page.begin(), page.end(), "Emulation.setGeolocationOverride") != page.end();
    EXPECT_EQ(overridden, found);
    EXPECT_EQ(guard->geolocation.has_value(), found);
    run(guard->shutdown());
  }
}

// Without native values from the probe the first page is asked for them, unless it is the
// browser's own blank page, which cannot tell.
TEST(GuardAttach, AsksTheFirstPageForClientHintsOnlyWhereItCanAnswer) {
  const struct {
    const char* name;
    std::string target_info;
    bool asked;
  } cases[] = {
      {"the browser's blank page", R"("targetId":"T1","type":"page","url":"about:blank")", false},
      {"a blank page another opened", R"("targetId":"T1","type":"page","url":"about:blank","openerId":"T0")", true},
      {"a page with an address", R"("targetId":"T1","type":"page","url":"https://example.test/")", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BrowserScript s;
    s.attached = {R"({"method":"Target.attachedToTarget","params":{"sessionId":"S1","targetInfo":{)" + c.target_info +
                  R"(},"waitingForDebugger":false}})"};
    FakeBrowser fake;
    script(fake, s);
    auto guard = attach(fake, mac_identity(), false, true);
    ASSERT_TRUE(guard.has_value()) << guard.error().display();
    bool asked = false;
    for (const auto& cmd : fake.sent()) {
      asked |= cmd.session_id == "S1" && cmd.method == "Runtime.evaluate" &&
               cmd.params.find("getHighEntropyValues") != std::string::npos;
    }
    EXPECT_EQ(asked, c.asked);
    run(guard->shutdown());
  }
}

TEST(GuardAttach, RefusesWhatItCannotTrust) {
  struct Case {
    const char* name;
    BrowserScript script;
    BrowserError::Kind kind;
    std::string text;
  };
  BrowserScript bare_product;
  bare_product.product = "Chrome";
  BrowserScript two_pages;
  two_pages.targets = R"([{"targetId":"T1","type":"page"},{"targetId":"T2","type":"page"}])";
  const Case cases[] = {
      {"bare product", bare_product, BrowserError::Kind::Connection,
       "Browser.getVersion returned an unrecognised product 'Chrome'"},
      {"page never reported", two_pages, BrowserError::Kind::Timeout,
       "The browser did not report 1 existing page(s) to the fingerprint guard"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBrowser fake;
    script(fake, c.script);
    auto guard = attach(fake, mac_identity());
    ASSERT_FALSE(guard.has_value());
    EXPECT_EQ(guard.error().kind(), c.kind);
    EXPECT_EQ(guard.error().text(), c.text);
  }
}

TEST(GuardAttach, FailedPageOverrideFailsTheAttach) {
  FakeBrowser fake;
  fake.on(testing::fail_method("Emulation.setTimezoneOverride", -32000, "Invalid timezone ID"));
  script(fake, {});
  auto guard = attach(fake, mac_identity(), true);
  ASSERT_FALSE(guard.has_value());
  EXPECT_EQ(guard.error().kind(), BrowserError::Kind::Launch);
  EXPECT_EQ(guard.error().text(), "Timezone override failed for 'Europe/Berlin': " +
                                      BrowserError::cdp(-32000, "Invalid timezone ID").display());
  auto browser = fake.methods("");
  EXPECT_EQ(std::find(browser.begin(), browser.end(), "Browser.getWindowForTarget"), browser.end());
}

// A browser of the host's own family, whose native hints are known, keeps its own user agent,
// unless the launch made it headless: the version reply of such a browser does not say so.
TEST(GuardAttach, HeadlessLaunchOverridesTheUserAgent) {
  for (const bool headless : {false, true}) {
    SCOPED_TRACE(headless ? "headless launch" : "windowed launch");
    FakeBrowser fake;
    BrowserScript s;
    s.product = "Chrome/120.0.6099.109";
    // A page that can tell its client hints (the browser's own blank page cannot).
    s.attached = {testing::attached_event("S1", "T1", "page", "https://example.test/", false)};
    fake.on([](const testing::SentCommand& c, int) -> std::optional<FakeBrowser::Answer> {
      if (c.method != "Runtime.evaluate") return std::nullopt;
      FakeBrowser::Answer a;
      a.result = R"({"result":{"type":"object","value":{"platformVersion":"6.1.0","architecture":"x86",)"
                 R"("bitness":"64","model":"","wow64":false}}})";
      return a;
    });
    script(fake, s);
    FingerprintConfig linux_identity;
    linux_identity.os_platform = "Linux x86_64";
    auto guard = attach(fake, linux_identity, true, headless);
    ASSERT_TRUE(guard.has_value()) << guard.error().display();
    const auto page = fake.methods("S1");
    EXPECT_EQ(std::count(page.begin(), page.end(), "Emulation.setUserAgentOverride"), headless ? 1 : 0);
    run(guard->shutdown());
  }
}

TEST(GuardAttach, UnreadableFingerprintFailsBeforeConnecting) {
  FakeBrowser fake;
  script(fake, {});
  auto guard = attach(fake, launch::unreadable_fingerprint_placeholder());
  ASSERT_FALSE(guard.has_value());
  EXPECT_EQ(guard.error().kind(), BrowserError::Kind::Launch);
  EXPECT_EQ(fake.peer.http_requests(), 0);
}

}  // namespace
}  // namespace brindlecrest::browser::guard

namespace brindlecrest::browser::guard {
namespace {

TEST(GuardWindowSizing, FitsTheIdentityOrMaximizesOrLeavesAlone) {
  const Json screen = *cdp::parse_json_text(R"({"availLeft":0,"availTop":0,"availWidth":1920,"availHeight":1040})");
  FingerprintConfig big;
  big.os_platform = "Windows";
  big.screen_width = 2560;
  big.screen_height = 1440;
  FingerprintConfig mac = mac_identity();
  struct Case {
    const char* name;
    const FingerprintConfig* identity;
    std::int64_t width, height;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"mac fits", &mac, 800, 600, R"({"height":875,"left":0,"top":25,"width":1440})"},
      {"identity too big, window fits", &big, 1200, 800, std::nullopt},
      {"identity too big, window too wide", &big, 2000, 800, R"({"windowState":"maximized"})"},
      {"no identity, too tall", nullptr, 800, 1200, R"({"windowState":"maximized"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = window_bounds(screen, c.width, c.height, c.identity);
    EXPECT_EQ(got ? std::optional<std::string>(cdp::write_compact(*got)) : std::nullopt, c.want);
  }
  EXPECT_FALSE(window_bounds(*cdp::parse_json_text(R"({"availWidth":0,"availHeight":1040})"), 5000, 5000, nullptr));
  // A screen of the identity's own leaves the menu bar out of its work area already: the window
  // fills that work area, not one bar lower.
  const Json own = *cdp::parse_json_text(
      R"({"width":1440,"height":900,"availLeft":0,"availTop":25,"availWidth":1440,"availHeight":875,"devicePixelRatio":1})");
  auto got = window_bounds(own, 800, 600, &mac);
  ASSERT_TRUE(got);
  EXPECT_EQ(cdp::write_compact(*got), R"({"height":875,"left":0,"top":25,"width":1440})");
}

}  // namespace
}  // namespace brindlecrest::browser::guard
