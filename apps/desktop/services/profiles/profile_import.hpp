#pragma once

// The texts of an imported spreadsheet row: a proxy written as one text, cookies as JSON text,
// tags as one text; and the spreadsheet cell forms of the export, read back.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "proto/proxy_config.hpp"
#include "storage/cookies.hpp"

namespace brindlecrest::desktop::services {

// Why an imported proxy text or cookie JSON was refused; `display()` is the message for people.
struct ImportError {
  enum class Kind : std::uint8_t {
    ProxyTextEmpty,
    ProxyScheme,  // text: the scheme, lower-cased
    ProxyNoPort,
    ProxyPortNotNumber,
    ProxyPortRange,
    Ipv6NoBracket,
    ProxyHost,             // text: the host rule's message
    CookieJsonUnreadable,  // text: the parser's message
    CookieJsonNotList,
    TooManyCookies,  // limit
    CookieNotObject,  // index: the cookie's place from 1
    CookieNoName,
    CookieNoValue,
    CookieNoDomain,
  };
  Kind kind = Kind::ProxyTextEmpty;
  std::string text;
  std::size_t index = 0;
  std::size_t limit = 0;

  std::string display() const;
  friend bool operator==(const ImportError&, const ImportError&) = default;
};

// One proxy in any of the usual spellings:
//   scheme://[user[:password]@]host:port   (http, https, socks5, socks5h; "socks" is socks5)
//   [user:password@]host:port
//   host:port:user:password
// with "[...]" around an IPv6 host. Without a scheme the proxy is HTTP.
core::Result<proto::ProxyConfig, ImportError> parse_proxy_text(std::string_view text);

// The proxy as the export writes it: "scheme://[user@]host:port", never the password.
std::string proxy_text(const proto::ProxyConfig& proxy);

// Cookies as browsers and their extensions export them: a JSON array of cookie objects (or an
// object whose "cookies" member is one). Each needs "name", "value" and "domain"; "path"
// (default "/"), "expires" or "expirationDate" (seconds; none: a session cookie), "httpOnly" or
// "http_only", "secure" and "sameSite" or "same_site" ("lax", "strict", "none",
// "no_restriction"; default Lax) are read when present.
core::Result<std::vector<storage::CookieItem>, ImportError> parse_cookie_json(std::string_view text);

// Tags written in one cell, separated by commas or semicolons.
std::vector<std::string> split_tags(std::string_view text);
// The tags as one cell, the way `split_tags` reads them back.
std::string join_tags(const std::vector<std::string>& tags);

// A cell the export guarded against running as a formula ("'=...") as it was before.
std::string_view unguard_cell(std::string_view cell);

}  // namespace brindlecrest::desktop::services
