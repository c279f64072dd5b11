/*
 * Checks that a link is the sign-in's callback and collects its query values. parse_callback_link
 * tests syntax, scheme and path in that order and returns the first failure; whether the needed
 * values are present is left to the caller.
 */
#include "desktop/auth/callback_link.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
// Boost.URL is used header-only: its sources are compiled into this one file.
#include <boost/url/src.hpp>

#include "core/text.hpp"
#include "core/utf8.hpp"

namespace brindlecrest::desktop::auth {

namespace {

std::string_view without_trailing_slashes(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

std::string CallbackLinkError::display() const {
  switch (kind) {
    case Kind::NotUrl: return "Invalid deep link URL: " + reason;
    case Kind::Scheme: return "Invalid scheme: expected 'brindlecrest', got '" + scheme + "'";
    case Kind::Path: {
      // Keeps a missing host apart from an empty one: `None` against `Some("")`.
      const std::string shown = host ? "Some(\"" + *host + "\")" : "None";
      return "Invalid deep link path: expected auth/callback, got host=" + shown + " path=" + path;
    }
  }
  return {};
}

// Percent signs are resolved before UTF-8 is checked, because one character may be spread over
// several "%XX" groups.
std::string form_decode(std::string_view text) { return core::utf8_lossy(core::percent_decode(text, true)); }

core::Result<CallbackParams, CallbackLinkError> parse_callback_link(std::string_view link) {
  using Kind = CallbackLinkError::Kind;
  // The parsed view points into `link`, so what is returned is copied into strings.
  auto parsed = boost::urls::parse_uri(link);
  if (!parsed) return core::Err(CallbackLinkError{.kind = Kind::NotUrl, .reason = parsed.error().message()});
  const boost::urls::url_view& url = *parsed;

  const std::string scheme = core::ascii_lower(url.scheme());
  if (scheme != "brindlecrest") return core::Err(CallbackLinkError{.kind = Kind::Scheme, .scheme = scheme});

  const std::string path(url.encoded_path());
  const std::string_view trimmed = without_trailing_slashes(path);
  std::optional<std::string> host;
  if (url.has_authority()) host = std::string(url.encoded_host());
  const bool accepted =
      (host == "auth" && (trimmed.empty() || trimmed == "/callback" || trimmed == "/auth/callback")) ||
      trimmed == "/auth/callback";
  if (!accepted) return core::Err(CallbackLinkError{.kind = Kind::Path, .host = std::move(host), .path = path});

  CallbackParams out;
  if (!url.has_query()) return out;
  std::string_view query(url.encoded_query().data(), url.encoded_query().size());
  while (true) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    if (!pair.empty()) {
      const auto eq = pair.find('=');
      // Splitting comes before decoding, so an escaped separator stays in its value: `code=a%26b`
      // gives `a&b`. A key without "=" is present with an empty value, not absent.
      const std::string key = form_decode(pair.substr(0, eq));
      std::string value = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
      if (key == "code") out.code = std::move(value);
      else if (key == "state") out.state = std::move(value);
      else if (key == "error") out.error = std::move(value);
      else if (key == "error_description") out.error_description = std::move(value);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

}  // namespace brindlecrest::desktop::auth
