#include "browser/launch/command_line.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>

#include "core/log/capture.hpp"

namespace brindlecrest::browser::launch {
namespace {
namespace fs = std::filesystem;

// Pins the sandbox answer for the duration of a test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    ::setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

BrowserLaunchSettings base_settings() {
  BrowserLaunchSettings s;
  s.profile_id = "p1";
  s.user_data_dir = "/data/staging/p1";
  s.window_size = {1280, 800};
  s.debug_port = 9333;
  return s;
}

const std::vector<std::string> kFixed = {
    "--no-first-run",
    "--no-default-browser-check",
    "--password-store=basic",
    "--use-mock-keychain",
    "--disable-features=OptimizationHints,MediaRouter",
    "--disable-background-timer-throttling",
    "--disable-backgrounding-occluded-windows",
    "--disable-renderer-backgrounding",
    "--disable-ipc-flooding-protection",
    "--disable-breakpad",
    "--disable-client-side-phishing-detection",
    "--disable-default-apps",
    "--disable-domain-reliability",
    "--disable-sync",
    "--disable-search-engine-choice-screen",
    "--metrics-recording-only",
};

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const SocketAddress kRelay{"127.0.0.1", 50123};
const std::string kLocalNetworkChecks =
    "--enable-features=LocalNetworkAccessChecks,LocalNetworkAccessForNavigations,"
    "LocalNetworkAccessForSubframeNavigations";

TEST(BuildBrowserArgs, GoldenListWithoutProxyOrFingerprint) {
  ScopedEnv pin("BRINDLECREST_FORCE_NO_SANDBOX", "0");
  const auto args = build_browser_args(base_settings(), std::nullopt, std::nullopt);
  const auto expected = concat(
      {{"--remote-debugging-port=9333", "--user-data-dir=/data/staging/p1"},
       kFixed,
       {"--enable-unsafe-swiftshader", "--window-size=1280,800", kLocalNetworkChecks,
        "--brindlecrest-profile-config=/data/staging/p1/runtime/brindlecrest_browser_config.json", "about:blank"}});
  EXPECT_EQ(args, expected);
  EXPECT_EQ(args.size(), 23u);

  ScopedEnv off("BRINDLECREST_FORCE_NO_SANDBOX", " yes ");
  const auto sandboxless = build_browser_args(base_settings(), std::nullopt, std::nullopt);
  ASSERT_EQ(sandboxless.size(), 26u);
  EXPECT_EQ(std::vector<std::string>(sandboxless.end() - 5, sandboxless.end() - 2),
            (std::vector<std::string>{"--no-sandbox", "--disable-setuid-sandbox", "--disable-dev-shm-usage"}));
}

TEST(BuildBrowserArgs, HeadlessSwitchesFollowFixedArguments) {
  auto s = base_settings();
  s.headless = true;
  const auto args = build_browser_args(s, std::nullopt, std::nullopt, false, OsFamily::Windows);
  ASSERT_EQ(args.size(), 24u);
  EXPECT_EQ(args[17], "--metrics-recording-only");
  EXPECT_EQ(args[18], "--headless=new");
  EXPECT_EQ(args[19], "--disable-gpu");
  EXPECT_EQ(args[20], "--window-size=1280,800");
}

// A headless browser is given the identity's screen in device pixels, with the work area its
// system's bars leave and the ratio the identity keeps, so that every frame reads them from the
// browser itself; a window, only the ratio the identity keeps.
TEST(BuildBrowserArgs, HeadlessScreenFollowsTheIdentity) {
  struct Case {
    const char* name;
    std::string os_platform;
    std::uint32_t width, height;
    std::optional<proto::InstalledSystem> system;
    bool headless;
    std::optional<std::string> screen;
    std::string renderer = "";
    std::optional<std::string> scale = std::nullopt;
  };
  const Case cases[] = {
      {"windows 11 at 100 %", "Win32", 1920, 1080, proto::InstalledSystem{"15.0.0", 0, 48, 1}, true,
       "--screen-info={1920x1080 workAreaBottom=48}"},
      {"windows 11 at 125 %", "Win32", 1536, 864, proto::InstalledSystem{"15.0.0", 0, 48, 1.25}, true,
       "--screen-info={1920x1080 workAreaBottom=60 devicePixelRatio=1.25}"},
      // 1366 x 768 at 125 % is 1092.8 x 614.4 points, which the browser rounds up.
      {"windows at 125 %, a size that does not divide", "Win32", 1093, 615, proto::InstalledSystem{"10.0.0", 0, 40, 1.25},
       true, "--screen-info={1366x768 workAreaBottom=50 devicePixelRatio=1.25}"},
      {"an apple silicon mac with its menu bar and dock", "MacIntel", 1512, 982,
       proto::InstalledSystem{"15.7.0", 25, 95, 2}, true,
       "--screen-info={3024x1964 workAreaTop=50 workAreaBottom=140 devicePixelRatio=2}",
       "ANGLE (Apple, ANGLE Metal Renderer: Apple M3 Pro, Unspecified Version)"},
      {"an intel mac takes the display's ratio", "MacIntel", 1440, 900, proto::InstalledSystem{"14.0.0", 25, 25, 2},
       true, "--screen-info={1440x900 workAreaTop=25}"},
      {"linux, no bars", "Linux", 1600, 900, proto::InstalledSystem{"6.5.0", 0, 0, 1}, true, "--screen-info={1600x900}"},
      {"no screen in the identity", "Win32", 0, 1080, std::nullopt, true, std::nullopt},
      {"a window on the real screen", "Win32", 1920, 1080, proto::InstalledSystem{"15.0.0", 0, 48, 1}, false,
       std::nullopt},
      {"a window at 125 %", "Win32", 1536, 864, proto::InstalledSystem{"15.0.0", 0, 48, 1.25}, false, std::nullopt,
       "", "--force-device-scale-factor=1.25"},
      {"a window of an apple silicon mac", "MacIntel", 1512, 982, proto::InstalledSystem{"15.7.0", 25, 95, 2}, false,
       std::nullopt, "ANGLE (Apple, ANGLE Metal Renderer: Apple M3 Pro, Unspecified Version)",
       "--force-device-scale-factor=2"},
      {"a window of an intel mac takes the display's ratio", "MacIntel", 1440, 900,
       proto::InstalledSystem{"14.0.0", 25, 25, 2}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = base_settings();
    s.headless = c.headless;
    s.fingerprint = FingerprintConfig{.os_platform = c.os_platform, .screen_width = c.width, .screen_height = c.height};
    s.fingerprint->system = c.system;
    if (!c.renderer.empty()) {
      s.fingerprint->webgl_vendor = "Google Inc. (Apple)";
      s.fingerprint->webgl_renderer = c.renderer;
    }
    const auto args = build_browser_args(s, std::nullopt, std::nullopt, false, OsFamily::Linux);
    const auto size = std::find(args.begin(), args.end(), "--window-size=1280,800");
    ASSERT_NE(size, args.end());
    const auto screens =
        std::count_if(args.begin(), args.end(), [](const std::string& a) { return a.starts_with("--screen-info="); });
    if (c.screen) {
      ASSERT_NE(size + 1, args.end());
      EXPECT_EQ(*(size + 1), *c.screen);
      EXPECT_EQ(screens, 1);
    } else {
      EXPECT_EQ(screens, 0);
    }
    std::vector<std::string> scales;
    std::copy_if(args.begin(), args.end(), std::back_inserter(scales),
                 [](const std::string& a) { return a.starts_with("--force-device-scale-factor"); });
    EXPECT_EQ(scales, c.scale ? std::vector<std::string>{*c.scale} : std::vector<std::string>{});
  }
}

TEST(BuildBrowserArgs, ProfileFolderIsTheLastOneNamed) {
  EXPECT_EQ(profile_directory({}), "Default");
  EXPECT_EQ(profile_directory({"--profile-directory=Work", "--lang=de", "--profile-directory=Profile 2"}),
            "Profile 2");
}

TEST(BuildBrowserArgs, LanguagesGoToTheBrowsersLanguageList) {
  struct Case {
    std::vector<std::string> languages;
    std::string locale;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{"de-DE", "de"}, "de-DE", {"--lang=de-DE", "--accept-lang=de-DE,de"}},
      {{" fr-CA ", "", "fr;q=0.5", "en,x", "fr"}, "", {"--accept-lang=fr-CA,fr"}},
      {{}, "es-419", {"--lang=es-419"}},
      {{" "}, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    auto s = base_settings();
    s.fingerprint = FingerprintConfig{.os_platform = "Linux x86_64", .locale = c.locale, .languages = c.languages};
    const auto args = build_browser_args(s, std::nullopt, std::nullopt, false, OsFamily::Linux);
    std::vector<std::string> language_args;
    for (const auto& a : args)
      if (a.starts_with("--lang=") || a.starts_with("--accept-lang=")) language_args.push_back(a);
    EXPECT_EQ(language_args, c.expected);
  }
}

TEST(BuildBrowserArgs, ProxyRoutesThroughRelayAndDropsSensitiveExtras) {
  auto s = base_settings();
  s.proxy = ProxyConfig{.scheme = 0, .host = "proxy.test", .port = 8080, .username = "u", .password = "pw"};
  s.fingerprint = FingerprintConfig{.webrtc_policy = "default"};
  s.extra_args = {"--proxy-server=http://evil:1",
                  "--proxy-server",
                  "--proxy-server-x=1",
                  "--Proxy-Server=1",
                  "--load-extension=a, ,b",
                  "--mute-audio",
                  "--load-extension=c",
                  "--load-extension",
                  "--disable-extensions-except=a",
                  "--host-resolver-rules=MAP * 1.2.3.4",
                  "-proxy-bypass-list=*",
                  "-load-extension=d",
                  // Joins the browser's own list, which it would otherwise read in its place.
                  "--enable-features=WebGPU, LocalNetworkAccessChecks",
                  // Would let a page reach this computer as the web.
                  "--ip-address-space-overrides=127.0.0.1:1=public"};
  core::log::ScopedCapture capture(core::log::Level::kWarn, "brindlecrest_browser::launcher");
  const auto args = build_browser_args(s, kRelay, std::nullopt, false, OsFamily::Windows);
  // The relay is the profile's way to the web: what comes through it counts as the web's.
  const auto expected = concat(
      {{"--remote-debugging-port=9333", "--user-data-dir=/data/staging/p1"},
       kFixed,
       {"--enable-unsafe-swiftshader", "--window-size=1280,800", "--proxy-server=socks5://127.0.0.1:50123",
        kLocalNetworkChecks + ",WebGPU", "--ip-address-space-overrides=127.0.0.1:50123=public",
        "--load-extension=a,b,c,d", "--disable-extensions-except=a",
        "--webrtc-ip-handling-policy=disable_non_proxied_udp", "--proxy-server-x=1", "--Proxy-Server=1", "--mute-audio",
        "--brindlecrest-profile-config=/data/staging/p1/runtime/brindlecrest_browser_config.json", "about:blank"}});
  EXPECT_EQ(args, expected);
  const auto dropped = capture.find("Dropping extra arg that would override the profile proxy");
  ASSERT_EQ(dropped.size(), 4u);
  EXPECT_EQ(dropped[0].field("switch"), "--proxy-server");
  EXPECT_EQ(dropped[1].field("switch"), "--proxy-server");
  EXPECT_EQ(dropped[2].field("switch"), "--host-resolver-rules");
  EXPECT_EQ(dropped[3].field("switch"), "-proxy-bypass-list");
  EXPECT_EQ(capture.find("Dropping extra arg that would change what counts as this computer").size(), 1u);

  // Without a proxy the same extras all stay, in order, after the fingerprint arguments.
  s.proxy.reset();
  const auto direct = build_browser_args(s, std::nullopt, std::nullopt, false, OsFamily::Windows);
  EXPECT_EQ(direct[20], kLocalNetworkChecks + ",WebGPU");
  const std::vector<std::string> tail(direct.begin() + 23, direct.end() - 2);
  EXPECT_EQ(tail, (std::vector<std::string>{"--webrtc-ip-handling-policy=default", "--proxy-server=http://evil:1",
                                            "--proxy-server", "--proxy-server-x=1", "--Proxy-Server=1", "--mute-audio",
                                            "--host-resolver-rules=MAP * 1.2.3.4", "-proxy-bypass-list=*"}));
}

TEST(IsProxySensitiveSwitch, TakesEitherPrefixAndWholeNamesOnly) {
  struct Case {
    const char* arg;
    bool sensitive;
  };
  const Case cases[] = {
      {"--proxy-server=socks5://a:1", true},
      {"-proxy-server=socks5://a:1", true},
      {"-proxy-bypass-list=*", true},
      {"-host-resolver-rules=MAP * 127.0.0.1", true},
      {"-no-proxy-server", true},
      {"---proxy-server=x", false},
      {"--proxy-server-x=1", false},
      {"-Proxy-Server=1", false},
      {"proxy-server=x", false},
      {"-", false},
      {"--", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    EXPECT_EQ(is_proxy_sensitive_switch(c.arg), c.sensitive);
  }
}

TEST(BuildBrowserArgs, UserAgentAndLanguageFromFingerprint) {
  struct Case {
    std::string os_platform;
    bool headless;
    std::optional<BrowserVersion> installed;
    std::optional<std::string> expected_ua;
    OsFamily host = OsFamily::Windows;
  };
  const BrowserVersion v131{"131.0.6778.85", 131};
  const Case cases[] = {
      {"MacIntel", false, v131,
       "--user-agent=Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/131.0.0.0 Safari/537.36"},
      {"MacIntel", false, std::nullopt, "--user-agent=Stored UA"},
      {"Win32", false, v131, std::nullopt},
      {"Win32", true, v131,
       "--user-agent=Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/131.0.0.0 Safari/537.36"},
      // On a Linux machine the Windows identity is the foreign one, and a Linux identity needs nothing.
      {"Win32", false, v131,
       "--user-agent=Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/131.0.0.0 Safari/537.36",
       OsFamily::Linux},
      {"Linux x86_64", false, v131, std::nullopt, OsFamily::Linux},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.os_platform + (c.headless ? " headless" : "") + (c.host == OsFamily::Linux ? " on Linux" : ""));
    auto s = base_settings();
    s.headless = c.headless;
    s.fingerprint = FingerprintConfig{.user_agent = "Stored UA", .os_platform = c.os_platform, .locale = " "};
    const auto args = build_browser_args(s, std::nullopt, c.installed, false, c.host);
    std::optional<std::string> ua;
    for (const auto& a : args)
      if (a.starts_with("--user-agent=")) ua = a;
    EXPECT_EQ(ua, c.expected_ua);
    EXPECT_NE(std::find(args.begin(), args.end(), "--lang= "), args.end());
  }
  auto s = base_settings();
  s.fingerprint = FingerprintConfig{.os_platform = "MacIntel"};
  for (const auto& a : build_browser_args(s, std::nullopt, std::nullopt, false, OsFamily::Windows)) {
    EXPECT_FALSE(a.starts_with("--lang=")) << a;
    EXPECT_FALSE(a.starts_with("--user-agent=")) << a;
    EXPECT_FALSE(a.starts_with("--webrtc")) << a;
  }
}

TEST(BuildBrowserArgs, RelativeUserDataDirIsMadeAbsoluteEverywhere) {
  auto s = base_settings();
  s.user_data_dir = "rel/p1";
  const auto args = build_browser_args(s, std::nullopt, std::nullopt, false, OsFamily::Windows);
  const fs::path abs = fs::current_path() / "rel/p1";
  EXPECT_EQ(args[1], "--user-data-dir=" + abs.string());
  EXPECT_EQ(args[args.size() - 2],
            "--brindlecrest-profile-config=" + (abs / "runtime/brindlecrest_browser_config.json").string());
}

TEST(ProxyRouting, ProxyServerValueAndEndpointCheck) {
  EXPECT_EQ(proxy_server_value({"127.0.0.1", 50123}), "socks5://127.0.0.1:50123");
  EXPECT_EQ(proxy_server_value({"::1", 7}), "socks5://[::1]:7");
  struct Case {
    std::string host;
    std::uint32_t port;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"  ", 8080, "Proxy host '' is empty or invalid; refusing to launch without a working proxy"},
      {"a b", 8080, "Proxy host 'a b' is empty or invalid; refusing to launch without a working proxy"},
      {"user@host", 8080, "Proxy host 'user@host' is empty or invalid; refusing to launch without a working proxy"},
      {"host:1", 8080, "Proxy host 'host:1' is empty or invalid; refusing to launch without a working proxy"},
      {"::1", 8080, std::nullopt},
      {"[::1]", 8080, std::nullopt},
      {" proxy.test ", 0, "Proxy port 0 is out of range (1-65535); refusing to launch without a working proxy"},
      {"proxy.test", 65536, "Proxy port 65536 is out of range (1-65535); refusing to launch without a working proxy"},
      {"proxy.test", 1, std::nullopt},
      {"proxy.test", 65535, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host + ":" + std::to_string(c.port));
    auto r = ensure_proxy_usable(ProxyConfig{.host = c.host, .port = c.port});
    if (!c.error) {
      EXPECT_TRUE(r);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), BrowserError::Kind::Launch);
      EXPECT_EQ(r.error().text(), *c.error);
    }
  }
  auto none = start_launch_relay(std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  auto bad = start_launch_relay(ProxyConfig{.host = "h", .port = 1, .username = "a\nb"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(),
            "Failed to start the local network relay: Browser launch or process error: Proxy credentials must not "
            "contain line breaks");
}

TEST(ProxyRouting, SensitiveSwitchNamesAreExact) {
  EXPECT_TRUE(is_proxy_sensitive_switch("--proxy-server"));
  EXPECT_TRUE(is_proxy_sensitive_switch("--proxy-server=x=y"));
  EXPECT_TRUE(is_proxy_sensitive_switch("--force-webrtc-ip-handling-policy"));
  EXPECT_FALSE(is_proxy_sensitive_switch("--proxy-serverx"));
  EXPECT_FALSE(is_proxy_sensitive_switch("--PROXY-SERVER=1"));
  EXPECT_FALSE(is_proxy_sensitive_switch("proxy-server"));
}

}  // namespace
}  // namespace brindlecrest::browser::launch
