#include "engine/browser_headers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace brindlecrest::engine {
namespace {

std::vector<std::string> names_of(const HeaderList& h) {
  std::vector<std::string> names;
  for (const auto& [k, v] : h) names.push_back(k);
  return names;
}

TEST(BrowserHeaders, GreasesTheBrandListAsTheBrowserDoes) {
  // As the installed browser (Chromium 156) sends it, with Chrome's own brand added.
  EXPECT_EQ(sec_ch_ua(156, "Google Chrome"), "\"Not:A-Brand\";v=\"8\", \"Chromium\";v=\"156\", \"Google Chrome\";v=\"156\"");
  // Other majors move the made-up brand, its spelling and its version.
  EXPECT_EQ(sec_ch_ua(131, "Google Chrome"), "\"Google Chrome\";v=\"131\", \"Chromium\";v=\"131\", \"Not_A Brand\";v=\"24\"");
}

TEST(BrowserHeaders, ExpandsTheLanguageList) {
  struct Case {
    std::vector<std::string> languages;
    const char* want;
  };
  const Case cases[] = {
      {{}, "en-US,en;q=0.9"},
      {{"en-US", "en"}, "en-US,en;q=0.9"},
      {{"vi-VN", "en-US"}, "vi-VN,vi;q=0.9,en-US;q=0.8,en;q=0.7"},
      {{"de-DE", "de-AT", "fr"}, "de-DE,de-AT;q=0.9,de;q=0.8,fr;q=0.7"},
      {{"fr", "fr-CA"}, "fr,fr-CA;q=0.9"},
  };
  for (const auto& c : cases) EXPECT_EQ(accept_language(c.languages), c.want);
}

TEST(BrowserHeaders, ReadsThePlatformAndPicksTheBrowserVersion) {
  EXPECT_EQ(platform_from_user_agent("Mozilla/5.0 (Windows NT 10.0; Win64; x64) Chrome/156.0.0.0"), "Windows");
  EXPECT_EQ(platform_from_user_agent("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) Chrome/156"), "macOS");
  EXPECT_EQ(platform_from_user_agent("Mozilla/5.0 (X11; Linux x86_64) Chrome/156"), "Linux");
  EXPECT_EQ(platform_from_user_agent("Mozilla/5.0 (Linux; Android 14; Pixel 8) Chrome/156 Mobile"), "Android");
  EXPECT_EQ(browser_version_for_user_agent("Chrome/156.0.0.0").name, "chrome_156");
  EXPECT_EQ(browser_version_for_user_agent("Chrome/99.0").name, "chrome_156");
  EXPECT_EQ(find_browser_version("firefox_1"), nullptr);
}

TEST(BrowserHeaders, NavigationHeadersKeepTheBrowsersOrderAndTakeTheCallersInPlace) {
  EngineProfile p;
  p.user_agent = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0.0.0 Safari/537.36";
  p.languages = {"de-DE"};
  const auto* browser = find_browser_version("chrome_156");
  const auto h = navigation_headers(*browser, p, *Url::parse("https://example.com:8443/x"), "GET", false, 0,
                                    {{"accept-language", "fr"}, {"X-Extra", "1"}}, "a=1");
  const std::vector<std::string> names = names_of(h);
  const std::vector<std::string> want = {"Host", "Connection", "sec-ch-ua", "sec-ch-ua-mobile", "sec-ch-ua-platform",
                                         "Upgrade-Insecure-Requests", "User-Agent", "Accept", "Sec-Fetch-Site",
                                         "Sec-Fetch-Mode", "Sec-Fetch-User", "Sec-Fetch-Dest", "Accept-Encoding",
                                         "Accept-Language", "Cookie", "X-Extra"};
  EXPECT_EQ(names, want);
  EXPECT_EQ(*find_header(h, "host"), "example.com:8443");
  EXPECT_EQ(*find_header(h, "accept-language"), "fr");
  EXPECT_EQ(*find_header(h, "sec-ch-ua-platform"), "\"Linux\"");
  // An insecure origin gets neither client hints nor the newer encodings, even those it asked
  // for; a loopback one is secure without TLS.
  ClientHintSet all;
  all.set();
  const auto plain = navigation_headers(*browser, p, *Url::parse("http://example.com/"), "GET", false, 0, {}, "", all);
  EXPECT_EQ(names_of(plain), (std::vector<std::string>{"Host", "Connection", "Upgrade-Insecure-Requests", "User-Agent",
                                                       "Accept", "Sec-Fetch-Site", "Sec-Fetch-Mode", "Sec-Fetch-User",
                                                       "Sec-Fetch-Dest", "Accept-Encoding", "Accept-Language"}));
  EXPECT_EQ(*find_header(plain, "accept-encoding"), "gzip, deflate");
  const auto loopback = navigation_headers(*browser, p, *Url::parse("http://127.0.0.1:8080/"), "GET", false, 0, {}, "");
  EXPECT_EQ(*find_header(loopback, "accept-encoding"), "gzip, deflate, br, zstd");
  EXPECT_NE(find_header(loopback, "sec-ch-ua"), nullptr);
}

// The order and values the installed browser (Chromium 156) sends once an origin has asked for
// every hint it sends on a navigation.
TEST(BrowserHeaders, SendsTheHintsAnOriginAskedForInTheBrowsersOrder) {
  EngineProfile p;
  p.profile_id = "p1";
  p.client_hints = {.full_version = "156.0.8078.159", .platform_version = "19.0.0", .architecture = "x86",
                    .bitness = "64", .model = "", .wow64 = false, .device_memory_gb = 8, .device_pixel_ratio = 1.25,
                    .viewport_width = 1536, .viewport_height = 721};
  const auto* browser = find_browser_version("chrome_156");
  const Url url = *Url::parse("https://example.com/");
  const ClientHintSet asked = parse_client_hint_list(
      "Sec-CH-UA-Arch, sec-ch-ua-bitness,sec-ch-ua-full-version, sec-ch-ua-full-version-list, sec-ch-ua-model, "
      "sec-ch-ua-platform-version, sec-ch-ua-wow64, sec-ch-ua-form-factors, sec-ch-device-memory, device-memory, "
      "sec-ch-dpr, dpr, sec-ch-viewport-width, viewport-width, sec-ch-viewport-height, rtt, downlink, ect, "
      "sec-ch-prefers-color-scheme, sec-ch-prefers-reduced-motion, sec-ch-prefers-reduced-transparency, "
      "sec-ch-width, save-data, no-such-hint");
  EXPECT_EQ(asked.count(), static_cast<std::size_t>(ClientHint::Count)) << "every hint, none that is not sent";
  const auto h = navigation_headers(*browser, p, url, "GET", false, 0, {}, "", asked);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"Host", "example.com"},
      {"Connection", "keep-alive"},
      {"device-memory", "8"},
      {"sec-ch-device-memory", "8"},
      {"dpr", "1.25"},
      {"sec-ch-dpr", "1.25"},
      {"viewport-width", "1536"},
      {"sec-ch-viewport-width", "1536"},
      {"sec-ch-viewport-height", "721"},
      {"rtt", *find_header(h, "rtt")},
      {"downlink", *find_header(h, "downlink")},
      {"ect", "4g"},
      {"sec-ch-ua", "\"Not:A-Brand\";v=\"8\", \"Chromium\";v=\"156\", \"Google Chrome\";v=\"156\""},
      {"sec-ch-ua-mobile", "?0"},
      {"sec-ch-ua-full-version", "\"156.0.8078.159\""},
      {"sec-ch-ua-arch", "\"x86\""},
      {"sec-ch-ua-platform", "\"Windows\""},
      {"sec-ch-ua-platform-version", "\"19.0.0\""},
      {"sec-ch-ua-model", "\"\""},
      {"sec-ch-ua-bitness", "\"64\""},
      {"sec-ch-ua-wow64", "?0"},
      {"sec-ch-ua-full-version-list",
       "\"Not:A-Brand\";v=\"8.0.0.0\", \"Chromium\";v=\"156.0.8078.159\", \"Google Chrome\";v=\"156.0.8078.159\""},
      {"sec-ch-ua-form-factors", "\"Desktop\""},
      {"sec-ch-prefers-color-scheme", "light"},
      {"sec-ch-prefers-reduced-motion", "no-preference"},
      {"sec-ch-prefers-reduced-transparency", "no-preference"},
      {"Upgrade-Insecure-Requests", "1"},
  };
  ASSERT_GT(h.size(), want.size());
  EXPECT_EQ(HeaderList(h.begin(), h.begin() + static_cast<std::ptrdiff_t>(want.size())), want);

  // The network estimates: the browser's rounding, and a noise of its own per profile and host.
  std::set<std::string> downlinks;
  for (const char* host : {"a.example", "b.example", "c.example", "d.example", "e.example", "f.example"}) {
    const auto other = navigation_headers(*browser, p, *Url::parse(std::string("https://") + host + "/"), "GET", false,
                                          0, {}, "", asked);
    EXPECT_EQ(*find_header(other, "rtt"), "100");
    const double mbps = std::stod(*find_header(other, "downlink"));
    EXPECT_GE(mbps, 1.45);
    EXPECT_LE(mbps, 1.85);
    EXPECT_EQ(std::lround(mbps * 1000) % 50, 0);
    downlinks.insert(*find_header(other, "downlink"));
  }
  EXPECT_GT(downlinks.size(), 1u);
  EXPECT_EQ(*find_header(navigation_headers(*browser, p, url, "GET", false, 0, {}, "", asked), "downlink"),
            *find_header(h, "downlink"));
}

TEST(ClientHintPrefs, KeepEachOriginsLastAnswer) {
  ClientHintPrefs prefs;
  const Url a = *Url::parse("https://example.com/x");
  prefs.set(a, parse_client_hint_list("sec-ch-ua-arch, sec-ch-ua-model"));
  EXPECT_EQ(prefs.for_url(*Url::parse("https://example.com:443/y")), parse_client_hint_list("sec-ch-ua-model,sec-ch-ua-arch"));
  for (const char* other : {"http://example.com/", "https://example.com:8443/", "https://www.example.com/"})
    EXPECT_TRUE(prefs.for_url(*Url::parse(other)).none()) << other;
  prefs.set(a, parse_client_hint_list("dpr"));
  EXPECT_EQ(prefs.for_url(a), parse_client_hint_list("dpr")) << "a later answer replaces the earlier";
  prefs.set(a, {});
  EXPECT_TRUE(prefs.for_url(a).none());
}

}  // namespace
}  // namespace brindlecrest::engine
