#include "engine/cookie_jar.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace brindlecrest::engine {
namespace {

using Clock = std::chrono::system_clock;

const Clock::time_point kNow = Clock::from_time_t(1'800'000'000);

Url url(const std::string& text) { return *Url::parse(text); }

TEST(CookieParse, FollowsTheBrowsersRules) {
  struct Case {
    const char* from;
    const char* header;
    bool accepted;
    const char* domain = "";
    const char* path = "";
  };
  const Case cases[] = {
      {"https://www.example.com/a/b", "id=1", true, "www.example.com", "/a"},
      {"https://www.example.com/", "id=1; Domain=example.com", true, ".example.com", "/"},
      {"https://www.example.com/", "id=1; Domain=.EXAMPLE.com; Path=/x", true, ".example.com", "/x"},
      {"https://www.example.com/", "id=1; Domain=other.com", false},
      {"https://www.example.com/", "id=1; Domain=com", false},
      {"https://example.com/", "id=1; Path=relative", true, "example.com", "/"},
      {"http://example.com/", "id=1; Secure", false},
      {"http://localhost:8080/", "id=1; Secure", true, "localhost", "/"},
      {"https://example.com/", "id=1; SameSite=None", false},
      {"https://example.com/", "id=1; SameSite=None; Secure", true, "example.com", "/"},
      {"https://example.com/", "__Secure-id=1", false},
      {"https://example.com/", "__Secure-id=1; Secure", true, "example.com", "/"},
      {"https://example.com/", "__Host-id=1; Secure; Domain=example.com", false},
      {"https://example.com/a", "__Host-id=1; Secure; Path=/", true, "example.com", "/"},
      {"https://example.com/", "=", false},
      {"https://example.com/", "bad=\x01", false},
      {"https://127.0.0.1/", "id=1; Domain=127.0.0.1", true, "127.0.0.1", "/"},
      // A public suffix is no cookie domain: every site under it would get the cookie.
      {"https://www.example.co.uk/", "id=1; Domain=co.uk", false},
      {"https://me.github.io/", "id=1; Domain=github.io", false},
      {"https://www.example.co.uk/", "id=1; Domain=example.co.uk", true, ".example.co.uk", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " " + c.header);
    auto cookie = parse_set_cookie(c.header, url(c.from), kNow);
    ASSERT_EQ(cookie.has_value(), c.accepted);
    if (!cookie) continue;
    EXPECT_EQ(cookie->domain, c.domain);
    EXPECT_EQ(cookie->path, c.path);
  }
}

TEST(CookieParse, ReadsExpiryMaxAgeFirstAndCapsIt) {
  const Url from = url("https://example.com/");
  const double now = 1'800'000'000.0;
  EXPECT_EQ(parse_set_cookie("a=1", from, kNow)->expires, -1.0);
  EXPECT_EQ(parse_set_cookie("a=1; Max-Age=60", from, kNow)->expires, now + 60);
  EXPECT_EQ(parse_set_cookie("a=1; Max-Age=60; Expires=Wed, 21 Oct 2015 07:28:00 GMT", from, kNow)->expires, now + 60);
  EXPECT_EQ(parse_set_cookie("a=1; Expires=Wed, 21 Oct 2015 07:28:00 GMT", from, kNow)->expires, 1445412480.0);
  EXPECT_EQ(parse_set_cookie("a=1; Max-Age=0", from, kNow)->expires, 0.0);
  EXPECT_EQ(parse_set_cookie("a=1; Max-Age=-5", from, kNow)->expires, 0.0);
  EXPECT_EQ(parse_set_cookie("a=1; Max-Age=999999999", from, kNow)->expires, now + 400.0 * 86400);
  EXPECT_EQ(parse_set_cookie("a=1; Max-Age=soon", from, kNow)->expires, -1.0);
  const auto flags = parse_set_cookie("a=1; HttpOnly; Secure; SameSite=lax", from, kNow);
  EXPECT_TRUE(flags->http_only);
  EXPECT_TRUE(flags->secure);
  EXPECT_EQ(flags->same_site, "Lax");
}

TEST(CookieDate, ReadsTheFormsServersSend) {
  struct Case {
    const char* text;
    std::optional<std::time_t> want;
  };
  const Case cases[] = {
      {"Wed, 21 Oct 2015 07:28:00 GMT", 1445412480},
      {"Wednesday, 21-Oct-15 07:28:00 GMT", 1445412480},
      {"Wed Oct 21 07:28:00 2015", 1445412480},
      {"21 oct 2015 7:28:0", 1445412480},
      {"Thu, 01 Jan 1970 00:00:01 GMT", 1},
      {"Wed, 21 Oct 2415 07:28:00 GMT", 7'258'118'400},  // past the clock's end: held at 2200
      {"Wed, 21 Oct 1654 07:28:00 GMT", 0},              // before its start: as past as 1970
      {"Wed, 32 Oct 2015 07:28:00 GMT", std::nullopt},
      {"Wed, 21 Foo 2015 07:28:00 GMT", std::nullopt},
      {"Wed, 21 Oct 2015", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = parse_cookie_date(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) EXPECT_EQ(Clock::to_time_t(*got), *c.want);
  }
}

TEST(CookieJarTest, SendsMatchingCookiesLongestPathFirstAndForgetsExpiredOnes) {
  Clock::time_point now = kNow;
  CookieJar jar({}, [&] { return now; });
  const Url site = url("https://www.example.com/shop/cart");
  const auto changed = jar.take_from_response(
      site, {{"Set-Cookie", "root=1; Path=/"},
             {"Set-Cookie", "shop=2; Path=/shop"},
             {"set-cookie", "wide=3; Domain=example.com; Path=/"},
             {"Set-Cookie", "short=4; Max-Age=10"},
             {"Set-Cookie", "safe=5; Secure"},
             {"Content-Type", "text/html"}});
  EXPECT_EQ(changed.stored.size(), 5u);
  EXPECT_EQ(jar.header_for(site), "shop=2; short=4; safe=5; root=1; wide=3");
  EXPECT_EQ(jar.header_for(url("https://api.example.com/")), "wide=3");
  EXPECT_EQ(jar.header_for(url("http://www.example.com/shop")), "shop=2; short=4; root=1; wide=3");
  EXPECT_EQ(jar.header_for(url("https://example.org/")), "");
  EXPECT_EQ(jar.header_for(url("https://www.example.com/shopping")), "root=1; wide=3");

  now += std::chrono::seconds(11);
  EXPECT_EQ(jar.header_for(url("https://www.example.com/")), "root=1; wide=3");

  // A deletion leaves the jar and the store; the cookie that lapsed goes from the store too.
  const auto deleted = jar.take_from_response(site, {{"Set-Cookie", "root=; Path=/; Max-Age=0"},
                                                     {"Set-Cookie", "never=; Max-Age=0"}});
  EXPECT_TRUE(deleted.stored.empty());
  std::vector<std::string> removed;
  for (const auto& c : deleted.removed) removed.push_back(c.name);
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<std::string>{"root", "short"}));
  EXPECT_EQ(jar.header_for(url("https://www.example.com/")), "wide=3");
}

TEST(CookieJarTest, KeepsTheBrowsersLimitsPerSiteAndInAllLeastRecentlyUsedOut) {
  const CookieLimits limits{.per_site = 4, .per_site_after_purge = 3, .total = 7, .total_after_purge = 6};
  CookieJar jar({}, [] { return kNow; }, limits);
  auto names = [&](const std::string& at) {
    std::string out;
    for (const auto& c : jar.all())
      if (c.domain.ends_with(at)) out += c.name;
    return out;
  };
  // One site, however many of its hosts set them.
  jar.take_from_response(url("https://a.example.com/"), {{"Set-Cookie", "a=1"}, {"Set-Cookie", "b=1"}});
  jar.take_from_response(url("https://b.example.com/"), {{"Set-Cookie", "c=1; Domain=example.com"}});
  EXPECT_EQ(jar.header_for(url("https://b.example.com/")), "c=1");  // c used since
  const auto fourth = jar.take_from_response(url("https://a.example.com/"), {{"Set-Cookie", "d=1"}});
  EXPECT_EQ(names("example.com"), "abcd");
  EXPECT_TRUE(fourth.removed.empty());
  // The fifth purges down to three: a and b, used longest ago, go, from the store too.
  const auto fifth = jar.take_from_response(url("https://a.example.com/"), {{"Set-Cookie", "e=1"}});
  EXPECT_EQ(names("example.com"), "cde");
  ASSERT_EQ(fifth.removed.size(), 2u);
  ASSERT_EQ(fifth.stored.size(), 1u);
  EXPECT_EQ(fifth.stored[0].name, "e");

  // In all: past seven, the least recently used of any site go until six are left.
  jar.take_from_response(url("https://other.org/"), {{"Set-Cookie", "x=1"}, {"Set-Cookie", "y=1"}});
  jar.take_from_response(url("https://third.net/"), {{"Set-Cookie", "z=1"}});
  EXPECT_EQ(jar.all().size(), 6u);
  jar.header_for(url("https://a.example.com/"));  // c, d and e used now
  const auto over = jar.take_from_response(url("https://third.net/"), {{"Set-Cookie", "w=1"}, {"Set-Cookie", "v=1"}});
  EXPECT_EQ(names("other.org"), "");
  EXPECT_EQ(names("third.net"), "zwv");
  EXPECT_EQ(over.removed.size(), 2u);
  // Cookies set and purged within one response never were in the store: nothing to delete.
  const auto flood = jar.take_from_response(
      url("https://flood.io/"), {{"Set-Cookie", "f1=1"}, {"Set-Cookie", "f2=1"}, {"Set-Cookie", "f3=1"},
                                 {"Set-Cookie", "f4=1"}, {"Set-Cookie", "f5=1"}, {"Set-Cookie", "f6=1"}});
  for (const auto& c : flood.removed) EXPECT_FALSE(c.name.starts_with("f")) << c.name;
  EXPECT_LE(jar.all().size(), 7u);

  // Loaded past the limits: the jar keeps what it may, and names what the store should drop.
  std::vector<Cookie> stored;
  for (int i = 0; i < 10; ++i) stored.push_back({"s" + std::to_string(i), "v", "example.com", "/"});
  stored.push_back({"gone", "v", "example.com", "/", 1'700'000'000});
  CookieJar loaded(stored, [] { return kNow; }, limits);
  EXPECT_EQ(loaded.all().size(), 4u);
  EXPECT_EQ(loaded.take_dropped_at_load().size(), 7u);
  EXPECT_TRUE(loaded.take_dropped_at_load().empty());
}

TEST(CookieJarTest, LeavesOutWhatPassesTheHeaderBound) {
  CookieJar jar({}, [] { return kNow; });
  const Url site = url("https://example.com/");
  jar.take_from_response(site, {{"Set-Cookie", "a=" + std::string(100, 'x')},
                                {"Set-Cookie", "b=" + std::string(300, 'y')},
                                {"Set-Cookie", "c=1"}});
  EXPECT_EQ(jar.header_for(site, 200), "a=" + std::string(100, 'x') + "; c=1");
  EXPECT_EQ(jar.header_for(site, 3), "c=1");
}

TEST(CookieJarTest, LoadsStoredCookiesButNotExpiredOnes) {
  Cookie live{"a", "1", ".example.com", "/", -1, false, false, ""};
  Cookie later{"b", "2", "example.com", "/", 1'900'000'000, true, true, "Lax"};
  Cookie gone{"c", "3", "example.com", "/", 1'700'000'000, false, false, ""};
  CookieJar jar({live, later, gone}, [] { return kNow; });
  EXPECT_EQ(jar.all().size(), 2u);
  EXPECT_EQ(jar.take_dropped_at_load(), std::vector<Cookie>{gone});
  EXPECT_EQ(jar.header_for(url("https://example.com/")), "a=1; b=2");
}

}  // namespace
}  // namespace brindlecrest::engine
