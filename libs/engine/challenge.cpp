#include "engine/challenge.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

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

constexpr unsigned char lower(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u + ('a' - 'A')) : u;
}

// Whether `page` holds `needle` (lower case), ignoring ASCII case: a Horspool scan, so a page of
// ordinary HTML is neither copied nor lowered and most of it is skipped a marker's length at a
// time (finding each marker's first letter was most of a light page's cost).
class CaselessFinder {
 public:
  constexpr explicit CaselessFinder(std::string_view needle) : needle_(needle) {
    const std::size_t m = needle.size();
    for (auto& s : skip_) s = static_cast<std::uint8_t>(m);
    for (std::size_t i = 0; i + 1 < m; ++i) {
      const auto c = static_cast<unsigned char>(needle[i]);
      const auto d = static_cast<std::uint8_t>(m - 1 - i);
      skip_[c] = d;
      if (c >= 'a' && c <= 'z') skip_[c - ('a' - 'A')] = d;
    }
  }
  constexpr bool in(std::string_view page) const {
    const std::size_t m = needle_.size();
    for (std::size_t at = 0; at + m <= page.size(); at += skip_[static_cast<unsigned char>(page[at + m - 1])]) {
      std::size_t j = m;
      while (j > 0 && lower(page[at + j - 1]) == static_cast<unsigned char>(needle_[j - 1])) --j;
      if (j == 0) return true;
    }
    return false;
  }

 private:
  std::string_view needle_;
  std::array<std::uint8_t, 256> skip_{};
};

template <std::size_t N>
constexpr std::array<CaselessFinder, N> finders_for(const std::array<Marker, N>& markers) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<CaselessFinder, N>{CaselessFinder(markers[I].text)...};
  }(std::make_index_sequence<N>{});
}

constexpr auto kBodyFinders = finders_for(kBodyMarkers);

// Every marker looked for on a page that loaded names its widget: a page with neither word needs
// no marker searched (most pages, read once or twice instead of once per marker).
constexpr std::array kWidgetWords{CaselessFinder("captcha"), CaselessFinder("turnstile")};
static_assert([] {
  for (const auto& m : kBodyMarkers)
    if (m.any_status && m.text.find("captcha") == std::string_view::npos &&
        m.text.find("turnstile") == std::string_view::npos)
      return false;
  return true;
}());
constexpr CaselessFinder kAccessDenied("access denied");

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

  const std::string_view page = body.substr(0, std::min(body.size(), kScanBytes));
  const bool refused = is_refusal(status);
  const bool widgets = refused || std::ranges::any_of(kWidgetWords, [&](const auto& w) { return w.in(page); });
  for (std::size_t i = 0; widgets && i < kBodyMarkers.size(); ++i) {
    const auto& m = kBodyMarkers[i];
    if (!m.any_status && !refused) continue;
    if (kBodyFinders[i].in(page)) return found(m.kind, m.provider, std::string(m.text));
  }
  if (status == 403) {
    const auto* server = find_header(headers, "server");
    if (server && core::ascii_lower(*server).find("akamaighost") != std::string::npos &&
        kAccessDenied.in(page))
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
