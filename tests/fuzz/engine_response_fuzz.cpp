// Feeds arbitrary bytes to what the HTTP engine reads of a server's answer: the first line as a
// Set-Cookie value, a redirect target and a cookie date, the rest as a page for the challenge
// detector. Nothing may crash, and an accepted cookie must keep the jar's own rules.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/challenge.hpp"
#include "engine/cookie_jar.hpp"
#include "engine/url.hpp"

using namespace brindlecrest::engine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto nl = text.find('\n');
  const std::string first(text.substr(0, nl));
  const std::string_view rest = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);

  static const Url from = *Url::parse("https://www.example.com/a/b");
  const auto now = std::chrono::system_clock::from_time_t(1'800'000'000);
  if (auto c = parse_set_cookie(first, from, now)) {
    const bool host_only = c->domain == from.host;
    const bool covers = c->domain == ".example.com" || c->domain == ".www.example.com";
    if (!host_only && !covers) std::abort();
    if (c->path.empty() || c->path[0] != '/') std::abort();
    CookieJar jar({}, [now] { return now; });
    (void)jar.take_from_response(from, {{"Set-Cookie", first}});
    (void)jar.header_for(from);
  }
  (void)parse_cookie_date(first);
  (void)from.resolve(first);
  const ChallengeDetector detector;
  (void)detector.detect(size > 0 ? static_cast<std::uint16_t>(400 + data[0] % 110) : 200,
                        {{"server", first}, {"cf-mitigated", first}}, rest);
  return 0;
}
