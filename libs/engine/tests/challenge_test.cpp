#include "engine/challenge.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/text.hpp"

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

// The scan reads markers in any case, anywhere in the first 256 KB and nowhere after, and
// near-misses built from the markers' own pieces (a cut marker, one letter changed, the pieces
// shuffled) are not found: the same answers as lowering the page and searching it.
TEST(ChallengeDetectorTest, FindsMarkersInAnyCaseAndPlaceAsAPlainSearchWould) {
  const std::vector<std::string> pieces = {
      "class=\"g-recaptcha\"", "class=\"h-captcha\"", "class=\"cf-turnstile\"", "google.com/recaptcha/",
      "hcaptcha.com/1/api.js", "recaptcha.net/recaptcha/", "challenges.cloudflare.com/turnstile", "class=\"",
      "recaptch", "captcha", "cha", "c", "<div class=\"content\">", "\xc3\xa9", "\0", " ", "\n"};
  const std::vector<std::string> markers = {"challenges.cloudflare.com/turnstile", "class=\"cf-turnstile\"",
                                            "hcaptcha.com/1/api.js", "class=\"h-captcha\"", "google.com/recaptcha/",
                                            "recaptcha.net/recaptcha/", "class=\"g-recaptcha\""};
  std::mt19937 rng(20261229);
  const ChallengeDetector detector;
  for (int round = 0; round < 3000; ++round) {
    std::string body;
    const int n = static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) {
      std::string piece = pieces[rng() % pieces.size()];
      if (rng() % 3 == 0 && !piece.empty()) piece[rng() % piece.size()] ^= 0x20;  // a case flip, or a letter changed
      if (rng() % 4 == 0 && piece.size() > 1) piece.resize(rng() % piece.size());
      body += piece;
    }
    if (round % 50 == 0) body = std::string(256 * 1024 - 5 - (round / 50) % 20, 'x') + body;  // across the scan's end
    const std::string lowered = core::ascii_lower(body.substr(0, std::min<std::size_t>(body.size(), 256 * 1024)));
    bool expected = false;
    for (const auto& m : markers) expected = expected || lowered.find(m) != std::string::npos;
    SCOPED_TRACE(body.size() > 200 ? body.substr(body.size() - 200) : body);
    EXPECT_EQ(detector.detect(200, {}, body).has_value(), expected);
  }
  EXPECT_EQ(detector.detect(403, {{"Server", "AkamaiGHost"}}, "<h1>ACCESS DENIED</h1>")->provider, "akamai");
  EXPECT_FALSE(detector.detect(403, {{"Server", "AkamaiGHost"}}, "<h1>Access Denie</h1>d"));
}

}  // namespace
}  // namespace brindlecrest::engine
