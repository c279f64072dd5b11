#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/time.hpp"
#include "engine/headers.hpp"
#include "engine/url.hpp"

namespace brindlecrest::engine {

// One cookie in the form the profiles keep them (the browser's DevTools form): a domain that
// starts with "." matches its subdomains too, one without is for that host alone; `expires` is
// Unix seconds, -1 for a cookie that ends with the session.
struct Cookie {
  std::string name;
  std::string value;
  std::string domain;
  std::string path = "/";
  double expires = -1.0;
  bool http_only = false;
  bool secure = false;
  std::string same_site;  // "Strict", "Lax", "None", or "" when the server gave none

  friend bool operator==(const Cookie&, const Cookie&) = default;
};

// The profiles' stored cookies, implemented above over the database. Failures come back as
// their display text.
class CookieStore {
 public:
  virtual ~CookieStore() = default;
  virtual core::Result<std::vector<Cookie>, std::string> list_cookies(std::string_view profile_id) = 0;
  // Inserts or replaces these cookies of the profile (by name, domain and path); deletes nothing.
  virtual core::Result<void, std::string> upsert_profile_cookies(std::string_view profile_id,
                                                                 const std::vector<Cookie>& cookies) = 0;
};

// Parses one Set-Cookie value received from `from`. None when the browser would refuse it: no
// name and value, a domain that does not cover the host, Secure from an insecure page, a
// SameSite=None cookie without Secure, or a broken __Secure-/__Host- prefix. An expiry in the
// past is kept: storing it is how a deletion reaches the store.
std::optional<Cookie> parse_set_cookie(std::string_view header, const Url& from,
                                       std::chrono::system_clock::time_point now);

// A cookie date (RFC 6265 section 5.1.1); none when it cannot be read.
std::optional<std::chrono::system_clock::time_point> parse_cookie_date(std::string_view text);

// One profile's cookies in memory. Thread-safe.
class CookieJar {
 public:
  explicit CookieJar(std::vector<Cookie> stored = {}, core::WallClock clock = core::system_wall_clock());

  // Takes the response's Set-Cookie headers; gives the cookies that changed, to be stored.
  std::vector<Cookie> take_from_response(const Url& from, const HeaderList& headers);
  // The Cookie header value for a request to `to` ("" when none applies): longer paths first.
  std::string header_for(const Url& to) const;
  std::vector<Cookie> all() const;

 private:
  bool matches(const Cookie& c, const Url& to, double now) const;

  core::WallClock clock_;
  mutable std::mutex mu_;
  std::vector<Cookie> cookies_;  // in the order they were first set
};

}  // namespace brindlecrest::engine
