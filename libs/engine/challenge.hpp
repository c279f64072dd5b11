#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/headers.hpp"

namespace brindlecrest::engine {

// A page that stands between an automated client and the content: a bot check, a captcha, a
// block or a rate limit.
struct Challenge {
  enum class Kind : std::uint8_t {
    Interstitial,  // a script check that a browser passes by running it ("Just a moment...")
    Captcha,       // a person must solve something
    Blocked,       // refused outright by a bot defence
    RateLimited,   // too many requests; `retry_after` when the server said
  };
  Kind kind = Kind::Blocked;
  std::string provider;  // "cloudflare", "turnstile", "recaptcha", "hcaptcha", "datadome", "perimeterx",
                         // "akamai", "aws-waf", or "" when only the status tells
  std::string evidence;  // the header or marker that decided it
  std::string retry_after;

  friend bool operator==(const Challenge&, const Challenge&) = default;
};

std::string_view challenge_kind_name(Challenge::Kind kind);

// Reads a response for the marks of the common bot defences. Stateless; looks at the status,
// the headers and the first 256 KiB of the body.
class ChallengeDetector {
 public:
  std::optional<Challenge> detect(std::uint16_t status, const HeaderList& headers, std::string_view body) const;
};

}  // namespace brindlecrest::engine
