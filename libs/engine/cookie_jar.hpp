#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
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
  // Inserts or replaces `stored` and deletes `removed` (by name, domain and path), all or none;
  // the profile's other cookies stay.
  virtual core::Result<void, std::string> change_profile_cookies(std::string_view profile_id,
                                                                 const std::vector<Cookie>& stored,
                                                                 const std::vector<Cookie>& removed) = 0;
};

// Parses one Set-Cookie value received from `from`. None when the browser would refuse it: no
// name and value, a domain that does not cover the host or is a public suffix, Secure from an
// insecure page, a SameSite=None cookie without Secure, or a broken __Secure-/__Host- prefix. An
// expiry in the past is kept: it deletes the cookie of that name.
std::optional<Cookie> parse_set_cookie(std::string_view header, const Url& from,
                                       std::chrono::system_clock::time_point now);

// A cookie date (RFC 6265 section 5.1.1); none when it cannot be read.
std::optional<std::chrono::system_clock::time_point> parse_cookie_date(std::string_view text);

// The site a cookie domain belongs to (its registrable domain; an IP address or a name without
// one stands for itself): the unit the browser counts cookies in.
std::string cookie_site(std::string_view domain);

// The browser's limits: past `per_site` cookies of one site, or `total` in all, the least
// recently used go until `*_after_purge` are left.
struct CookieLimits {
  std::size_t per_site = 180;
  std::size_t per_site_after_purge = 150;
  std::size_t total = 3300;
  std::size_t total_after_purge = 3000;
};

// One profile's cookies in memory, within the limits. Thread-safe.
class CookieJar {
 public:
  // What to write to the store and what to delete from it, so that it holds what the jar holds.
  struct Changes {
    std::vector<Cookie> stored;
    std::vector<Cookie> removed;
    bool empty() const { return stored.empty() && removed.empty(); }
  };

  explicit CookieJar(std::vector<Cookie> stored = {}, core::WallClock clock = core::system_wall_clock(),
                     CookieLimits limits = {});

  // The stored cookies the jar did not take (expired, or past the limits), once.
  std::vector<Cookie> take_dropped_at_load();
  // Takes the response's Set-Cookie headers.
  Changes take_from_response(const Url& from, const HeaderList& headers);
  // The Cookie header value for a request to `to` ("" when none applies): longer paths first,
  // then older first; a cookie that would take the value past `max_bytes` is left out.
  std::string header_for(const Url& to, std::size_t max_bytes = static_cast<std::size_t>(-1));
  // In the order they were first set.
  std::vector<Cookie> all() const;

 private:
  struct Entry {
    Cookie cookie;
    std::string site;
    std::uint64_t created = 0;
    std::uint64_t used = 0;
  };
  using Key = std::tuple<std::string, std::string, std::string>;  // name, domain, path
  // What became of each cookie an operation touched, to report it to the store.
  struct Touched {
    bool was_stored = false;  // in the jar (and so the store) before the operation
    bool present = false;     // in the jar after it
    Cookie cookie;            // its last value
  };
  using TouchLog = std::map<Key, Touched>;

  void put(Cookie cookie, TouchLog& log);
  void remove(std::map<Key, Entry>::iterator it, TouchLog& log);
  void purge(const std::string& site, TouchLog& log);
  static Changes changes_of(TouchLog& log);
  bool matches(const Cookie& c, const Url& to, double now) const;

  core::WallClock clock_;
  CookieLimits limits_;
  mutable std::mutex mu_;
  std::map<Key, Entry> cookies_;
  std::map<std::string, std::size_t> per_site_;
  std::uint64_t tick_ = 0;
  std::vector<Cookie> dropped_at_load_;
};

}  // namespace brindlecrest::engine
