#include "engine/challenge.hpp"

#include <gtest/gtest.h>

namespace brindlecrest::engine {
namespace {

TEST(ChallengeDetectorTest, NamesTheCommonDefencesAndLeavesOrdinaryPagesAlone) {
  using K = Challenge::Kind;
  struct Case {
    const char* name;
    std::uint16_t status;
    HeaderList headers;
    std::string body;
    std::optional<K> kind;
    const char* provider = "";
  };
  const Case cases[] = {
      {"cloudflare header", 403, {{"CF-Mitigated", "challenge"}}, "", K::Interstitial, "cloudflare"},
      {"cloudflare interstitial page", 503, {{"Server", "cloudflare"}},
       "<html><head><title>Just a moment...</title></head><script src=\"/cdn-cgi/challenge-platform/h/b\">",
       K::Interstitial, "cloudflare"},
      {"cloudflare block page", 403, {}, "<title>Attention Required! | Cloudflare</title>", K::Blocked, "cloudflare"},
      {"cloudflare bare 403", 403, {{"server", "cloudflare"}}, "forbidden", K::Blocked, "cloudflare"},
      {"turnstile on a 200 page", 200, {}, "<div class=\"cf-turnstile\" data-sitekey=\"x\"></div>", K::Captcha, "turnstile"},
      {"recaptcha script", 200, {}, "<script src=\"https://www.google.com/recaptcha/api.js\"></script>", K::Captcha,
       "recaptcha"},
      {"hcaptcha", 200, {}, "<script src=\"https://hcaptcha.com/1/api.js\"></script>", K::Captcha, "hcaptcha"},
      {"datadome header", 403, {{"X-DataDome", "protected"}}, "", K::Captcha, "datadome"},
      {"datadome page", 403, {}, "<script src=\"https://ct.captcha-delivery.com/c.js\">", K::Captcha, "datadome"},
      {"perimeterx", 403, {}, "<div id=\"px-captcha\"></div>", K::Captcha, "perimeterx"},
      {"akamai", 403, {{"Server", "AkamaiGHost"}}, "<H1>Access Denied</H1> Reference #18.1", K::Blocked, "akamai"},
      {"aws waf", 202, {{"x-amzn-waf-action", "challenge"}}, "", K::Interstitial, "aws-waf"},
      {"rate limit", 429, {{"Retry-After", "30"}}, "slow down", K::RateLimited, ""},
      {"plain page", 200, {{"Server", "cloudflare"}}, "<title>Just a moment...</title> a blog post", std::nullopt},
      {"plain 403", 403, {{"Server", "nginx"}}, "Forbidden", std::nullopt},
      {"plain 404", 404, {}, "not found", std::nullopt},
      {"datadome header on a page that loaded", 200, {{"x-datadome", "protected"}}, "<p>hi</p>", std::nullopt},
  };
  const ChallengeDetector detector;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = detector.detect(c.status, c.headers, c.body);
    ASSERT_EQ(got.has_value(), c.kind.has_value());
    if (!got) continue;
    EXPECT_EQ(got->kind, *c.kind);
    EXPECT_EQ(got->provider, c.provider);
    EXPECT_FALSE(got->evidence.empty());
  }
  EXPECT_EQ(detector.detect(429, {{"retry-after", "30"}}, "")->retry_after, "30");
}

}  // namespace
}  // namespace brindlecrest::engine
