#include "browser/launch/redaction.hpp"

#include "core/text.hpp"

namespace brindlecrest::browser::launch {
namespace {

bool sensitive_name(std::string_view lowered) {
  for (std::string_view key : SENSITIVE_QUERY_KEYS) {
    if (lowered == key) return true;
    if (lowered.size() > key.size() && lowered.ends_with(key) && lowered[lowered.size() - key.size() - 1] == '_')
      return true;
  }
  return false;
}

// The address without "user:password@" in its authority.
std::string without_credentials(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const auto host_start = scheme_end + 3;
  const auto authority_end = url.find_first_of("/?#", host_start);
  const auto authority = url.substr(host_start, authority_end - host_start);  // to the end without one
  const auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, host_start)) + std::string(url.substr(host_start + at + 1));
}

}  // namespace

std::string redact_query_pair(std::string_view piece) {
  constexpr std::size_t kValueLimit = 64;
  const auto eq = piece.find('=');
  const std::string_view name = piece.substr(0, eq);
  const bool too_long = eq != std::string_view::npos && piece.size() - eq - 1 > kValueLimit;
  if (too_long || sensitive_name(core::ascii_lower(name))) return std::string(name) + "=REDACTED";
  return std::string(piece);
}

std::string redact_url(std::string_view whole) {
  const std::string cleaned = without_credentials(whole.substr(0, whole.find('#')));
  const std::string_view url = cleaned;
  const auto q = url.find('?');
  if (q == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, q + 1));
  std::string_view query = url.substr(q + 1);
  while (true) {
    const auto amp = query.find('&');
    out += redact_query_pair(query.substr(0, amp));
    if (amp == std::string_view::npos) break;
    out += '&';
    query.remove_prefix(amp + 1);
  }
  return out;
}

}  // namespace brindlecrest::browser::launch
