#include "engine/url.hpp"

#include <curl/curl.h>

#include <memory>
#include <optional>

#include "core/text.hpp"

namespace brindlecrest::engine {

namespace {

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlFree>;

std::optional<std::string> part(CURLU* u, CURLUPart which, unsigned flags = 0) {
  char* out = nullptr;
  const CURLUcode rc = curl_url_get(u, which, &out, flags);
  // curl may hand back text even when it fails; it is ours to free either way.
  std::optional<std::string> s;
  if (rc == CURLUE_OK && out != nullptr) s.emplace(out);
  curl_free(out);
  return s;
}

core::Result<Url, std::string> from_handle(CURLU* u) {
  Url url;
  const std::string scheme = part(u, CURLUPART_SCHEME).value_or("");
  if (scheme != "http" && scheme != "https") return core::Err(std::string("only http and https addresses can be fetched"));
  url.https = scheme == "https";
  std::string host = part(u, CURLUPART_HOST, CURLU_PUNYCODE).value_or("");
  if (host.empty()) {
    // Without IDNA support at hand a plain ASCII name still goes out as it is.
    host = part(u, CURLUPART_HOST).value_or("");
    for (char c : host)
      if (static_cast<unsigned char>(c) >= 0x80) return core::Err(std::string("the host name cannot be encoded"));
  }
  if (host.empty()) return core::Err(std::string("the address has no host"));
  if (host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  url.host = core::ascii_lower(host);
  const std::string port = part(u, CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
    return core::Err(std::string("the port is not valid"));
  const unsigned long n = std::stoul(port);
  if (n == 0 || n > 65535) return core::Err(std::string("the port is not valid"));
  url.port = static_cast<std::uint16_t>(n);
  url.path = part(u, CURLUPART_PATH).value_or("/");
  if (url.path.empty()) url.path = "/";
  url.query = part(u, CURLUPART_QUERY).value_or("");
  return url;
}

const char* reason(CURLUcode rc) { return curl_url_strerror(rc); }

// What a browser does with bytes an address may not hold as they are (a Location with spaces or
// raw UTF-8 in it): percent-encodes them.
std::string escape_unsafe(std::string_view text) {
  return core::percent_encode(text, [](unsigned char c) { return c > 0x20 && c < 0x7F; });
}

}  // namespace

core::Result<Url, std::string> Url::parse(const std::string& text) {
  UrlHandle u(curl_url());
  const std::string escaped = escape_unsafe(core::trim_white_space(text));
  const CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, escaped.c_str(), 0);
  if (rc != CURLUE_OK) return core::Err(std::string(reason(rc)));
  return from_handle(u.get());
}

core::Result<Url, std::string> Url::resolve(const std::string& reference) const {
  UrlHandle u(curl_url());
  const std::string base = to_string();
  if (curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return core::Err(std::string("bad base"));
  const std::string escaped = escape_unsafe(core::trim_white_space(reference));
  const CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, escaped.c_str(), 0);
  if (rc != CURLUE_OK) return core::Err(std::string(reason(rc)));
  return from_handle(u.get());
}

std::string Url::authority() const {
  std::string out = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (port != (https ? 443 : 80)) out += ":" + std::to_string(port);
  return out;
}

std::string Url::to_string() const { return std::string(https ? "https://" : "http://") + authority() + target(); }

bool Url::is_loopback() const {
  return host == "localhost" || host.rfind("127.", 0) == 0 || host == "::1" ||
         (host.size() > 10 && host.ends_with(".localhost"));
}

}  // namespace brindlecrest::engine
