#include "engine/browser_headers.hpp"

#include <gtest/gtest.h>

namespace brindlecrest::engine {
namespace {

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
  std::vector<std::string> names;
  for (const auto& [k, v] : h) names.push_back(k);
  const std::vector<std::string> want = {"Host", "Connection", "sec-ch-ua", "sec-ch-ua-mobile", "sec-ch-ua-platform",
                                         "Upgrade-Insecure-Requests", "User-Agent", "Accept", "Sec-Fetch-Site",
                                         "Sec-Fetch-Mode", "Sec-Fetch-User", "Sec-Fetch-Dest", "Accept-Encoding",
                                         "Accept-Language", "Cookie", "Priority", "X-Extra"};
  EXPECT_EQ(names, want);
  EXPECT_EQ(*find_header(h, "host"), "example.com:8443");
  EXPECT_EQ(*find_header(h, "accept-language"), "fr");
  EXPECT_EQ(*find_header(h, "sec-ch-ua-platform"), "\"Linux\"");
  // An insecure origin gets neither client hints nor the newer encodings.
  const auto plain = navigation_headers(*browser, p, *Url::parse("http://example.com/"), "GET", false, 0, {}, "");
  EXPECT_EQ(find_header(plain, "sec-ch-ua"), nullptr);
  EXPECT_EQ(*find_header(plain, "accept-encoding"), "gzip, deflate");
  EXPECT_EQ(find_header(plain, "cookie"), nullptr);
}

}  // namespace
}  // namespace brindlecrest::engine
