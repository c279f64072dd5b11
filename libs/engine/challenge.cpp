#include "engine/challenge.hpp"

#include <array>

#include "core/text.hpp"

namespace brindlecrest::engine {

namespace {

constexpr std::size_t kScanBytes = 256 * 1024;

struct Marker {
  std::string_view text;  // lower case
  Challenge::Kind kind;
  std::string_view provider;
  bool any_status;  // found on a page of any status, not only on an error page
};

// In the order they are tried: the specific before the general.
constexpr std::array kBodyMarkers{
    Marker{"/cdn-cgi/challenge-platform/", Challenge::Kind::Interstitial, "cloudflare", false},
    Marker{"window._cf_chl_opt", Challenge::Kind::Interstitial, "cloudflare", false},
    Marker{"<title>just a moment...</title>", Challenge::Kind::Interstitial, "cloudflare", false},
    Marker{"attention required! | cloudflare", Challenge::Kind::Blocked, "cloudflare", false},
    Marker{"challenges.cloudflare.com/turnstile", Challenge::Kind::Captcha, "turnstile", true},
    Marker{"class=\"cf-turnstile\"", Challenge::Kind::Captcha, "turnstile", true},
    Marker{"captcha-delivery.com", Challenge::Kind::Captcha, "datadome", false},
    Marker{"px-captcha", Challenge::Kind::Captcha, "perimeterx", false},
    Marker{"_pxcaptcha", Challenge::Kind::Captcha, "perimeterx", false},
    Marker{"hcaptcha.com/1/api.js", Challenge::Kind::Captcha, "hcaptcha", true},
    Marker{"class=\"h-captcha\"", Challenge::Kind::Captcha, "hcaptcha", true},
    Marker{"google.com/recaptcha/", Challenge::Kind::Captcha, "recaptcha", true},
    Marker{"recaptcha.net/recaptcha/", Challenge::Kind::Captcha, "recaptcha", true},
    Marker{"class=\"g-recaptcha\"", Challenge::Kind::Captcha, "recaptcha", true},
};

bool is_refusal(std::uint16_t status) { return status == 403 || status == 429 || status == 503; }

Challenge found(Challenge::Kind kind, std::string_view provider, std::string evidence) {
  return Challenge{kind, std::string(provider), std::move(evidence), {}};
}

}  // namespace

const std::string* find_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (core::equals_ignore_ascii_case(k, name)) return &v;
  return nullptr;
}

std::string_view challenge_kind_name(Challenge::Kind kind) {
  switch (kind) {
    case Challenge::Kind::Interstitial: return "interstitial";
    case Challenge::Kind::Captcha: return "captcha";
    case Challenge::Kind::Blocked: return "blocked";
    case Challenge::Kind::RateLimited: return "rate_limited";
  }
  return "blocked";
}

std::optional<Challenge> ChallengeDetector::detect(std::uint16_t status, const HeaderList& headers,
                                                   std::string_view body) const {
  // Headers the defences set themselves are the surest sign.
  if (const auto* v = find_header(headers, "cf-mitigated"); v && core::equals_ignore_ascii_case(*v, "challenge"))
    return found(Challenge::Kind::Interstitial, "cloudflare", "cf-mitigated: challenge");
  if (const auto* v = find_header(headers, "x-amzn-waf-action")) {
    const std::string action = core::ascii_lower(*v);
    if (action == "captcha") return found(Challenge::Kind::Captcha, "aws-waf", "x-amzn-waf-action: captcha");
    if (action == "challenge") return found(Challenge::Kind::Interstitial, "aws-waf", "x-amzn-waf-action: challenge");
  }
  if (is_refusal(status) && (find_header(headers, "x-datadome") || find_header(headers, "x-dd-b")))
    return found(Challenge::Kind::Captcha, "datadome", "x-datadome");

  const std::string page = core::ascii_lower(body.substr(0, std::min(body.size(), kScanBytes)));
  for (const auto& m : kBodyMarkers) {
    if (!m.any_status && !is_refusal(status)) continue;
    if (page.find(m.text) != std::string::npos) return found(m.kind, m.provider, std::string(m.text));
  }
  if (status == 403) {
    const auto* server = find_header(headers, "server");
    if (server && core::ascii_lower(*server).find("akamaighost") != std::string::npos &&
        page.find("access denied") != std::string::npos)
      return found(Challenge::Kind::Blocked, "akamai", "server: AkamaiGHost");
    if (server && core::equals_ignore_ascii_case(*server, "cloudflare"))
      return found(Challenge::Kind::Blocked, "cloudflare", "server: cloudflare");
  }
  if (status == 429) {
    Challenge c = found(Challenge::Kind::RateLimited, "", "HTTP 429");
    if (const auto* ra = find_header(headers, "retry-after")) c.retry_after = *ra;
    return c;
  }
  return std::nullopt;
}

}  // namespace brindlecrest::engine
