#include "app/profile_fields.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_set>

#include <boost/asio/ip/address_v6.hpp>
#include <fmt/format.h>

#include "browser/launch/identity.hpp"
#include "core/crypto.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace brindlecrest::app {

namespace {

namespace launch = browser::launch;
using FieldKind = FieldError::Kind;

std::unexpected<FieldError> refuse(FieldKind kind, std::string_view field, std::string_view value = {},
                                   std::size_t limit = 0) {
  return core::Err(FieldError{kind, std::string(field), std::string(value), limit});
}

std::string_view family_name(launch::OsFamily family) {
  switch (family) {
    case launch::OsFamily::Mac: return "macOS";
    case launch::OsFamily::Linux: return "Linux";
    case launch::OsFamily::Windows: break;
  }
  return "Windows";
}

bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

bool is_host_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_';
}

core::Result<void, FieldError> check_credential(std::string_view field, std::string_view text) {
  if (text.size() > kMaxProxyCredentialBytes)
    return refuse(FieldKind::TooManyBytes, field, {}, kMaxProxyCredentialBytes);
  return check_text(field, text, kMaxProxyCredentialBytes);
}

bool has_control_or_blank(std::string_view text) {
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7F) return true;
  }
  return false;
}

std::optional<std::uint32_t> bounded_number(std::string_view digits, std::uint32_t max) {
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  std::uint32_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (n > max) return std::nullopt;
  return n;
}

core::Result<void, FieldError> proxy_host_of(std::string_view host) {
  if (host.empty()) return refuse(FieldKind::EmptyProxyHost, "Proxy host");
  if (host.size() > kMaxProxyHostChars) return refuse(FieldKind::TooManyChars, "Proxy host", {}, kMaxProxyHostChars);
  const auto invalid = [&] { return refuse(FieldKind::ProxyHost, "Proxy host", host); };
  if (host.find('%') != std::string_view::npos) return invalid();  // no escapes, nor an IPv6 zone
  if (host.find(':') != std::string_view::npos) {
    boost::system::error_code ec;
    (void)boost::asio::ip::make_address_v6(std::string(host), ec);
    if (ec) return invalid();
    return core::Ok;
  }
  if (!std::all_of(host.begin(), host.end(), is_host_name_char)) return invalid();
  return core::Ok;
}

// The refusal, if any, said to concern the request's field `key`.
template <class T>
core::Result<T, FieldError> about(std::string_view key, core::Result<T, FieldError> checked) {
  if (!checked) checked.error().key = std::string(key);
  return checked;
}

core::Result<void, FieldError> check_proxy_parts(const proto::ProxyConfig& proxy) {
  if (proxy.scheme != proto::kProxyHttp && proxy.scheme != proto::kProxyHttps && proxy.scheme != proto::kProxySocks5)
    return refuse(FieldKind::StoredProxyScheme, "Proxy protocol");
  TRY(check_proxy_host(proxy.host));
  if (proxy.port < 1 || proxy.port > 65535) return refuse(FieldKind::ProxyPort, "Proxy port");
  TRY(check_credential("Proxy username", proxy.username));
  TRY(check_credential("Proxy password", proxy.password));
  return core::Ok;
}

core::Result<std::string, FieldError> profile_name_of(std::string_view name) {
  const auto trimmed = core::trim_white_space(name);
  if (trimmed.empty()) return refuse(FieldKind::EmptyProfileName, "Profile name");
  TRY(check_text("Profile name", trimmed, kMaxProfileNameChars));
  return std::string(trimmed);
}

core::Result<std::string, FieldError> os_choice_of(const std::optional<std::string>& os) {
  if (!os || core::is_blank(*os)) return std::string("Windows");
  TRY(check_text("Operating system", *os, kMaxOsChars));
  const auto family = launch::parse_os_family(*os);
  if (!family) return refuse(FieldKind::OperatingSystem, "Operating system", *os);
  return std::string(family_name(*family));
}

core::Result<ScreenSize, FieldError> screen_size_of(std::string_view text) {
  const auto t = core::trim_white_space(text);
  const auto x = t.find_first_of("xX");
  const auto bad = [&] { return refuse(FieldKind::ScreenResolutionForm, "Screen resolution", text); };
  if (x == std::string_view::npos) return bad();
  const auto w = bounded_number(core::trim_white_space(t.substr(0, x)), 16384);
  const auto h = bounded_number(core::trim_white_space(t.substr(x + 1)), 16384);
  if (!w || !h) return bad();
  if (*w < 320 || *h < 320) return refuse(FieldKind::ScreenResolutionRange, "Screen resolution", text);
  return ScreenSize{*w, *h};
}

core::Result<std::string, FieldError> start_url_of(std::string_view text) {
  const auto t = core::trim_white_space(text);
  if (t.empty()) return std::string();
  TRY(check_text("Start URL", t, kMaxStartUrlChars));
  if (has_control_or_blank(t)) return refuse(FieldKind::StartUrl, "Start URL", t);
  const auto colon = t.find("://");
  const std::string lower = core::ascii_lower(t);
  if (lower.starts_with("http://") || lower.starts_with("https://") || lower.starts_with("about:"))
    return std::string(t);
  if (colon != std::string_view::npos) return refuse(FieldKind::StartUrlScheme, "Start URL", t);
  return "https://" + std::string(t);
}

}  // namespace

std::string FieldError::display() const {
  switch (kind) {
    case FieldKind::NotUtf8: return field + " is not valid UTF-8 text";
    case FieldKind::ControlCharacters: return field + " must not contain control characters";
    case FieldKind::ControlCharactersInLines:
      return field + " must not contain control characters other than line breaks and tabs";
    case FieldKind::TooManyChars: return fmt::format("{} must be at most {} characters", field, limit);
    case FieldKind::TooManyBytes: return fmt::format("{} must be at most {} bytes", field, limit);
    case FieldKind::TooManyTags: return fmt::format("A profile can have at most {} tags", limit);
    case FieldKind::StoredProxyScheme: return "Unsupported proxy protocol: use http, https or socks5";
    case FieldKind::ProxyProtocol: return "Unsupported proxy protocol '" + value + "': use http, https or socks5";
    case FieldKind::ProxyPort: return "Proxy port must be between 1 and 65535";
    case FieldKind::EmptyProfileName: return "Profile name cannot be empty";
    case FieldKind::OperatingSystem:
      return "Unsupported operating system '" + value + "': choose Windows, macOS or Linux";
    case FieldKind::ScreenResolutionForm:
      return "Invalid screen resolution '" + value + "': expected WIDTHxHEIGHT, e.g. 1920x1080";
    case FieldKind::ScreenResolutionRange:
      return "Invalid screen resolution '" + value + "': each side must be from 320 to 16384";
    case FieldKind::EmptyProxyHost: return "Proxy host cannot be empty";
    case FieldKind::ProxyHost: return "Invalid proxy host '" + value + "'";
    case FieldKind::StartUrl: return "Invalid start URL '" + value + "'";
    case FieldKind::StartUrlScheme:
      return "Invalid start URL '" + value + "': only http, https and about addresses can be opened";
  }
  return field + " is not valid";
}

core::Result<void, FieldError> check_text(std::string_view field, std::string_view text, std::size_t max_chars,
                                          Lines lines) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    if (cp >= 0x80) {
      const auto decoded = core::decode_utf8_at(text, i);
      if (!decoded) return refuse(FieldKind::NotUtf8, field);
      cp = decoded->value;
      length = decoded->length;
    }
    if (is_control(cp)) {
      if (lines == Lines::Refused) return refuse(FieldKind::ControlCharacters, field);
      if (cp != '\n' && cp != '\r' && cp != '\t') return refuse(FieldKind::ControlCharactersInLines, field);
    }
    if (++chars > max_chars) return refuse(FieldKind::TooManyChars, field, {}, max_chars);
    i += length;
  }
  return core::Ok;
}

core::Result<void, FieldError> check_profile_fields(const storage::ProfileRecord& r) {
  TRY(about("name", check_text("Profile name", r.name, kMaxProfileNameChars)));
  TRY(about("group_name", check_text("Group name", r.group_id, kMaxGroupNameChars)));
  if (r.tags.size() > kMaxTags) return about<void>("tags", refuse(FieldKind::TooManyTags, "Tags", {}, kMaxTags));
  for (const auto& tag : r.tags) TRY(about("tags", check_text("Each tag", tag, kMaxTagChars)));
  const struct {
    const char* key;
    const char* field;
    std::size_t max;
    Lines lines;
  } kCustom[] = {
      {"notes", "Notes", kMaxNotesChars, Lines::Kept},
      {"execution_policy", "Execution policy", kMaxExecutionPolicyChars, Lines::Refused},
      {"assigned_workflow_id", "Assigned workflow", kMaxWorkflowIdChars, Lines::Refused},
  };
  for (const auto& c : kCustom)
    if (auto it = r.custom_fields.find(c.key); it != r.custom_fields.end())
      TRY(about(c.key, check_text(c.field, it->second, c.max, c.lines)));
  TRY(about("start_url", check_text("Start URL", r.start_url, kMaxStartUrlChars)));
  if (r.fingerprint) TRY(about("user_agent", check_text("User agent", r.fingerprint->user_agent, kMaxUserAgentChars)));
  if (r.proxy) TRY(check_proxy(*r.proxy));
  return core::Ok;
}

core::Result<void, FieldError> check_proxy(const proto::ProxyConfig& proxy) {
  return about("proxy", check_proxy_parts(proxy));
}

core::Result<std::string, FieldError> profile_name(std::string_view name) {
  return about("name", profile_name_of(name));
}

core::Result<std::string, FieldError> os_choice(const std::optional<std::string>& os) {
  return about("os_platform", os_choice_of(os));
}

core::Result<ScreenSize, FieldError> screen_size(std::string_view text) {
  return about("screen_resolution", screen_size_of(text));
}

std::optional<std::uint32_t> major_version(std::string_view text) {
  const auto t = core::trim_white_space(text);
  std::size_t n = 0;
  while (n < t.size() && t[n] >= '0' && t[n] <= '9') ++n;
  auto major = bounded_number(t.substr(0, n), 9999);
  if (!major || *major == 0) return std::nullopt;
  return major;
}

core::Result<void, FieldError> check_proxy_host(std::string_view host) {
  return about("proxy", proxy_host_of(host));
}

core::Result<std::string, FieldError> start_url(std::string_view text) {
  return about("start_url", start_url_of(text));
}

std::vector<std::string> clean_tags(const std::vector<std::string>& tags) {
  std::vector<std::string> out;
  // Hashed: a list of any length costs one pass before its count is refused.
  std::unordered_set<std::string_view> seen;
  for (const auto& tag : tags) {
    const auto t = core::trim_white_space(tag);
    if (t.empty() || !seen.insert(t).second) continue;
    out.emplace_back(t);
  }
  return out;
}

proto::FingerprintConfig new_fingerprint(std::string_view os, std::uint32_t major) {
  std::array<std::uint8_t, 16> bytes;
  core::secure_random_or_abort(bytes);
  unsigned __int128 seed = 0;
  std::memcpy(&seed, bytes.data(), sizeof seed);
  return launch::generate_fingerprint(seed, os, major);
}

std::string os_of(const proto::FingerprintConfig& fingerprint) {
  return std::string(family_name(launch::os_family(&fingerprint)));
}

}  // namespace brindlecrest::app
