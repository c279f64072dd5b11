#include "engine/url.hpp"

#include <curl/curl.h>

#include <memory>

#include "core/text.hpp"

namespace brindlecrest::engine {

namespace {

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlFree>;

std::string part(CURLU* u, CURLUPart which, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(u, which, &out, flags) != CURLUE_OK || out == nullptr) return {};
  std::string s(out);
  curl_free(out);
  return s;
}

core::Result<Url, std::string> from_handle(CURLU* u) {
  Url url;
  const std::string scheme = part(u, CURLUPART_SCHEME);
  if (scheme != "http" && scheme != "https") return core::Err("only http and https addresses can be fetched");
  url.https = scheme == "https";
  std::string host = part(u, CURLUPART_HOST, CURLU_PUNYCODE);
  if (host.empty()) return core::Err(std::string("the address has no host"));
  if (host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  url.host = core::ascii_lower(host);
  const std::string port = part(u, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  url.port = static_cast<std::uint16_t>(std::stoul(port.empty() ? "0" : port));
  if (url.port == 0) return core::Err(std::string("the port is not valid"));
  url.path = part(u, CURLUPART_PATH);
  if (url.path.empty()) url.path = "/";
  url.query = part(u, CURLUPART_QUERY);
  return url;
}

const char* reason(CURLUcode rc) { return curl_url_strerror(rc); }

}  // namespace

core::Result<Url, std::string> Url::parse(const std::string& text) {
  UrlHandle u(curl_url());
  const CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0);
  if (rc != CURLUE_OK) return core::Err(std::string(reason(rc)));
  return from_handle(u.get());
}

core::Result<Url, std::string> Url::resolve(const std::string& reference) const {
  UrlHandle u(curl_url());
  const std::string base = to_string();
  if (curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return core::Err(std::string("bad base"));
  const CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, reference.c_str(), 0);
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
