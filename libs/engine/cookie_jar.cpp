#include "engine/cookie_jar.hpp"

#include <algorithm>
#include <cctype>
#include <ctime>

#include <libpsl.h>

#include "core/text.hpp"

namespace brindlecrest::engine {

namespace {

using Clock = std::chrono::system_clock;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

double unix_seconds(Clock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

bool domain_matches(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

// The directory of the request path (RFC 6265 section 5.1.4).
std::string default_path(const std::string& path) {
  if (path.empty() || path[0] != '/') return "/";
  const auto last = path.rfind('/');
  return last == 0 ? "/" : path.substr(0, last);
}

bool path_matches(std::string_view request_path, std::string_view cookie_path) {
  if (request_path == cookie_path) return true;
  if (!request_path.starts_with(cookie_path)) return false;
  return cookie_path.back() == '/' || request_path[cookie_path.size()] == '/';
}

bool is_ip(std::string_view host) {
  return host.find(':') != std::string_view::npos ||
         (!host.empty() && std::all_of(host.begin(), host.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.'; }));
}

// The public suffix list: the system's copy when newer than the one built into the library. Loaded
// once and kept for the life of the process.
const psl_ctx_t* suffixes() {
  static const psl_ctx_t* ctx = [] {
    const psl_ctx_t* latest = psl_latest(nullptr);
    return latest != nullptr ? latest : psl_builtin();
  }();
  return ctx;
}

// Only listed suffixes: an unlisted top-level name such as "test" is a site of its own.
bool is_public_suffix(const std::string& domain) {
  const psl_ctx_t* ctx = suffixes();
  return ctx != nullptr && psl_is_public_suffix2(ctx, domain.c_str(), PSL_TYPE_ANY | PSL_TYPE_NO_STAR_RULE) != 0;
}

}  // namespace

std::optional<Clock::time_point> parse_cookie_date(std::string_view text) {
  static constexpr std::string_view kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                 "jul", "aug", "sep", "oct", "nov", "dec"};
  auto is_delim = [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == 0x09 || (u >= 0x20 && u <= 0x2F) || (u >= 0x3B && u <= 0x40) || (u >= 0x5B && u <= 0x60) ||
           (u >= 0x7B && u <= 0x7E);
  };
  std::optional<int> hour, minute, second, day, month, year;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_delim(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !is_delim(text[i])) ++i;
    const std::string_view tok = text.substr(start, i - start);
    if (tok.empty()) continue;
    auto digits_at_start = [&](std::size_t min, std::size_t max) -> std::optional<int> {
      std::size_t n = 0;
      while (n < tok.size() && std::isdigit(static_cast<unsigned char>(tok[n]))) ++n;
      if (n < min || n > max) return std::nullopt;
      int v = 0;
      for (std::size_t k = 0; k < n; ++k) v = v * 10 + (tok[k] - '0');
      return v;
    };
    if (!hour) {
      // hh:mm:ss, each one or two digits
      int parts[3] = {0, 0, 0};
      std::size_t p = 0, k = 0;
      bool ok = true;
      for (; p < 3 && ok; ++p) {
        std::size_t n = 0;
        while (k < tok.size() && std::isdigit(static_cast<unsigned char>(tok[k])) && n < 3) {
          parts[p] = parts[p] * 10 + (tok[k] - '0');
          ++k;
          ++n;
        }
        ok = n >= 1 && n <= 2;
        if (p < 2) ok = ok && k < tok.size() && tok[k++] == ':';
      }
      if (ok) {
        hour = parts[0];
        minute = parts[1];
        second = parts[2];
        continue;
      }
    }
    if (!day) {
      if (auto v = digits_at_start(1, 2)) {
        day = *v;
        continue;
      }
    }
    if (!month && tok.size() >= 3) {
      const std::string m = core::ascii_lower(tok.substr(0, 3));
      bool found = false;
      for (int k = 0; k < 12; ++k)
        if (m == kMonths[k]) {
          month = k + 1;
          found = true;
        }
      if (found) continue;
    }
    if (!year) {
      if (auto v = digits_at_start(2, 4)) year = *v;
    }
  }
  if (!hour || !day || !month || !year) return std::nullopt;
  int y = *year;
  if (y >= 70 && y <= 99) y += 1900;
  if (y >= 0 && y <= 69) y += 2000;
  if (*day < 1 || *day > 31 || y < 1601 || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = *month - 1;
  tm.tm_mday = *day;
  tm.tm_hour = *hour;
  tm.tm_min = *minute;
  tm.tm_sec = *second;
  // The clock counts nanoseconds from 1970 and spans 1677 to 2262: an earlier date is as past as
  // 1970, a later one as good as 2200 (the jar caps every cookie at 400 days anyway).
  constexpr std::time_t kLatest = 7'258'118'400;  // 2200-01-01
  return Clock::from_time_t(std::clamp<std::time_t>(::timegm(&tm), 0, kLatest));
}

std::optional<Cookie> parse_set_cookie(std::string_view header, const Url& from, Clock::time_point now) {
  std::string_view rest = header;
  const auto semi = rest.find(';');
  const std::string_view pair = rest.substr(0, semi);
  rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
  const auto eq = pair.find('=');
  Cookie c;
  if (eq == std::string_view::npos) {
    c.value = std::string(trim(pair));  // a bare value has an empty name
  } else {
    c.name = std::string(trim(pair.substr(0, eq)));
    c.value = std::string(trim(pair.substr(eq + 1)));
  }
  if (c.name.empty() && c.value.empty()) return std::nullopt;
  if (c.name.size() + c.value.size() > 4096) return std::nullopt;
  for (char ch : c.name + c.value)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) return std::nullopt;

  std::optional<double> max_age;
  std::optional<double> expires;
  std::optional<std::string> domain_attr;
  std::optional<std::string> path_attr;
  while (!rest.empty()) {
    const auto next = rest.find(';');
    const std::string_view av = rest.substr(0, next);
    rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next + 1);
    const auto aeq = av.find('=');
    const std::string name = core::ascii_lower(trim(av.substr(0, aeq)));
    const std::string_view value = aeq == std::string_view::npos ? std::string_view{} : trim(av.substr(aeq + 1));
    if (name == "expires") {
      if (auto t = parse_cookie_date(value)) expires = unix_seconds(*t);
    } else if (name == "max-age") {
      if (!value.empty() && (std::isdigit(static_cast<unsigned char>(value[0])) || value[0] == '-')) {
        bool digits = std::all_of(value.begin() + 1, value.end(), [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)); });
        if (digits) {
          long long secs = 0;
          const bool negative = value[0] == '-';
          for (char ch : value.substr(negative ? 1 : 0)) secs = std::min<long long>(secs * 10 + (ch - '0'), 400LL * 86400);
          max_age = negative ? -1.0 : static_cast<double>(secs);
        }
      }
    } else if (name == "domain") {
      std::string d = core::ascii_lower(value);
      if (!d.empty() && d.front() == '.') d.erase(0, 1);
      if (!d.empty()) domain_attr = d;
    } else if (name == "path") {
      if (!value.empty() && value[0] == '/') path_attr = std::string(value);
    } else if (name == "secure") {
      c.secure = true;
    } else if (name == "httponly") {
      c.http_only = true;
    } else if (name == "samesite") {
      const std::string v = core::ascii_lower(value);
      c.same_site = v == "strict" ? "Strict" : v == "lax" ? "Lax" : v == "none" ? "None" : "";
    }
  }
  const double now_s = unix_seconds(now);
  if (max_age) c.expires = *max_age <= 0 ? 0.0 : now_s + *max_age;
  else if (expires) c.expires = *expires;
  // Browsers cap a cookie's life at 400 days.
  if (c.expires > now_s + 400.0 * 86400) c.expires = now_s + 400.0 * 86400;

  if (domain_attr) {
    // A cookie for a whole top-level domain, or for another site, is refused.
    if (domain_attr->find('.') == std::string::npos && *domain_attr != from.host) return std::nullopt;
    if (*domain_attr != from.host && is_public_suffix(*domain_attr)) return std::nullopt;
    if (!domain_matches(from.host, *domain_attr)) return std::nullopt;
    if (is_ip(from.host) && *domain_attr != from.host) return std::nullopt;
    c.domain = is_ip(from.host) ? from.host : "." + *domain_attr;
  } else {
    c.domain = from.host;
  }
  c.path = path_attr ? *path_attr : default_path(from.path);

  const bool secure_origin = from.https || from.is_loopback();
  if (c.secure && !secure_origin) return std::nullopt;
  if (c.same_site == "None" && !c.secure) return std::nullopt;
  if (c.name.starts_with("__Secure-") && !(c.secure && secure_origin)) return std::nullopt;
  if (c.name.starts_with("__Host-") && !(c.secure && secure_origin && !domain_attr && c.path == "/")) return std::nullopt;
  return c;
}

std::string cookie_site(std::string_view domain) {
  std::string host(domain.starts_with('.') ? domain.substr(1) : domain);
  if (is_ip(host)) return host;
  const psl_ctx_t* ctx = suffixes();
  const char* site = ctx != nullptr ? psl_registrable_domain(ctx, host.c_str()) : nullptr;
  return site != nullptr ? std::string(site) : host;
}

CookieJar::CookieJar(std::vector<Cookie> stored, core::WallClock clock, CookieLimits limits)
    : clock_(std::move(clock)), limits_(limits) {
  const double now = unix_seconds(clock_());
  TouchLog log;
  for (auto& c : stored) {
    if (c.expires < 0 || c.expires > now) put(std::move(c), log);
    else dropped_at_load_.push_back(std::move(c));
  }
  for (auto& [key, t] : log)
    if (!t.present) dropped_at_load_.push_back(std::move(t.cookie));
}

std::vector<Cookie> CookieJar::take_dropped_at_load() {
  std::lock_guard lock(mu_);
  return std::exchange(dropped_at_load_, {});
}

void CookieJar::put(Cookie cookie, TouchLog& log) {
  Key key{cookie.name, cookie.domain, cookie.path};
  auto [touched, first] = log.try_emplace(key);
  auto it = cookies_.find(key);
  if (first) touched->second.was_stored = it != cookies_.end();
  touched->second.present = true;
  touched->second.cookie = cookie;
  ++tick_;
  if (it != cookies_.end()) {
    // The browser keeps the first cookie's creation time when a later one replaces it.
    it->second.cookie = std::move(cookie);
    it->second.used = tick_;
    return;
  }
  std::string site = cookie_site(cookie.domain);
  ++per_site_[site];
  cookies_.emplace(std::move(key), Entry{std::move(cookie), site, tick_, tick_});
  purge(site, log);
}

void CookieJar::remove(std::map<Key, Entry>::iterator it, TouchLog& log) {
  auto [touched, first] = log.try_emplace(it->first);
  if (first) touched->second.was_stored = true;
  touched->second.present = false;
  touched->second.cookie = it->second.cookie;
  if (auto n = per_site_.find(it->second.site); n != per_site_.end() && --n->second == 0) per_site_.erase(n);
  cookies_.erase(it);
}

void CookieJar::purge(const std::string& site, TouchLog& log) {
  // Least recently used first; the cookie just set is the most recent and stays.
  auto drop_oldest = [&](std::vector<std::map<Key, Entry>::iterator> candidates, std::size_t keep) {
    if (candidates.size() <= keep) return;
    std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) { return a->second.used < b->second.used; });
    for (std::size_t i = 0; i < candidates.size() - keep; ++i) remove(candidates[i], log);
  };
  if (auto n = per_site_.find(site); n != per_site_.end() && n->second > limits_.per_site) {
    std::vector<std::map<Key, Entry>::iterator> of_site;
    for (auto it = cookies_.begin(); it != cookies_.end(); ++it)
      if (it->second.site == site) of_site.push_back(it);
    drop_oldest(std::move(of_site), limits_.per_site_after_purge);
  }
  if (cookies_.size() > limits_.total) {
    std::vector<std::map<Key, Entry>::iterator> every;
    every.reserve(cookies_.size());
    for (auto it = cookies_.begin(); it != cookies_.end(); ++it) every.push_back(it);
    drop_oldest(std::move(every), limits_.total_after_purge);
  }
}

CookieJar::Changes CookieJar::changes_of(TouchLog& log) {
  Changes out;
  for (auto& [key, t] : log) {
    if (t.present) out.stored.push_back(std::move(t.cookie));
    else if (t.was_stored) out.removed.push_back(std::move(t.cookie));
  }
  return out;
}

CookieJar::Changes CookieJar::take_from_response(const Url& from, const HeaderList& headers) {
  const auto now = clock_();
  const double now_s = unix_seconds(now);
  TouchLog log;
  std::lock_guard lock(mu_);
  for (const auto& [k, v] : headers) {
    if (!core::equals_ignore_ascii_case(k, "set-cookie")) continue;
    auto parsed = parse_set_cookie(v, from, now);
    if (!parsed) continue;
    if (parsed->expires >= 0 && parsed->expires <= now_s) {
      // A deletion: the cookie of that name goes, from the store too.
      if (auto it = cookies_.find(Key{parsed->name, parsed->domain, parsed->path}); it != cookies_.end()) remove(it, log);
      continue;
    }
    put(std::move(*parsed), log);
  }
  for (auto it = cookies_.begin(); it != cookies_.end();) {
    auto next = std::next(it);
    if (it->second.cookie.expires >= 0 && it->second.cookie.expires <= now_s) remove(it, log);
    it = next;
  }
  return changes_of(log);
}

bool CookieJar::matches(const Cookie& c, const Url& to, double now) const {
  if (c.expires >= 0 && c.expires <= now) return false;
  const bool domain_cookie = !c.domain.empty() && c.domain.front() == '.';
  if (domain_cookie ? !domain_matches(to.host, std::string_view(c.domain).substr(1)) : to.host != c.domain) return false;
  if (!path_matches(to.path, c.path)) return false;
  if (c.secure && !(to.https || to.is_loopback())) return false;
  return true;
}

std::string CookieJar::header_for(const Url& to, std::size_t max_bytes) {
  const double now = unix_seconds(clock_());
  std::vector<Entry*> out;
  std::lock_guard lock(mu_);
  for (auto& [key, e] : cookies_)
    if (matches(e.cookie, to, now)) out.push_back(&e);
  std::sort(out.begin(), out.end(), [](const Entry* a, const Entry* b) {
    if (a->cookie.path.size() != b->cookie.path.size()) return a->cookie.path.size() > b->cookie.path.size();
    return a->created < b->created;
  });
  std::string header;
  for (Entry* e : out) {
    const Cookie& c = e->cookie;
    const std::size_t size = (header.empty() ? 0 : 2) + (c.name.empty() ? 0 : c.name.size() + 1) + c.value.size();
    if (header.size() + size > max_bytes) continue;
    if (!header.empty()) header += "; ";
    header += c.name.empty() ? c.value : c.name + "=" + c.value;
    e->used = ++tick_;
  }
  return header;
}

std::vector<Cookie> CookieJar::all() const {
  std::lock_guard lock(mu_);
  std::vector<const Entry*> entries;
  entries.reserve(cookies_.size());
  for (const auto& [key, e] : cookies_) entries.push_back(&e);
  std::sort(entries.begin(), entries.end(), [](const Entry* a, const Entry* b) { return a->created < b->created; });
  std::vector<Cookie> out;
  out.reserve(entries.size());
  for (const Entry* e : entries) out.push_back(e->cookie);
  return out;
}

}  // namespace brindlecrest::engine
