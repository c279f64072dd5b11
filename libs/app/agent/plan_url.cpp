#include "app/agent/plan_url.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "engine/url.hpp"

namespace brindlecrest::app::agent::plan {
namespace {

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The scheme of an absolute address (lower case), none when the text has none.
std::optional<std::string> scheme_of(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
  const char first = text[0];
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) return std::nullopt;
  for (std::size_t i = 1; i < colon; ++i)
    if (!is_scheme_char(text[i])) return std::nullopt;
  return core::ascii_lower(text.substr(0, colon));
}

}  // namespace

std::optional<std::string> check_url(std::string_view url) {
  const std::string_view t = core::trim_white_space(url);
  if (t.empty()) return std::string("the URL is empty");
  if (t.starts_with("{{")) return std::nullopt;
  const std::string not_absolute = fmt::format("'{}' is not an absolute URL (start with https://)", t);
  const auto scheme = scheme_of(t);
  if (!scheme) return not_absolute;
  if (*scheme != "http" && *scheme != "https") {
    // Other schemes need nothing after the colon to be absolute ("mailto:x", "javascript:...").
    return fmt::format("only http and https URLs can be opened, not '{}:'", *scheme);
  }
  // A special scheme's address needs a host after the slashes (backslashes count as slashes).
  std::string rest(t.substr(scheme->size() + 1));
  std::size_t slashes = 0;
  while (slashes < rest.size() && (rest[slashes] == '/' || rest[slashes] == '\\')) ++slashes;
  std::string authority = rest.substr(slashes);
  authority = authority.substr(0, authority.find_first_of("/\\?#"));
  if (authority.find('@') != std::string::npos) {
    const std::string host_part = authority.substr(authority.rfind('@') + 1);
    if (host_part.empty()) return not_absolute;
    auto parsed = engine::Url::parse(*scheme + "://" + host_part);
    if (!parsed) return not_absolute;
    const std::string userinfo = authority.substr(0, authority.rfind('@'));
    if (!userinfo.empty() && userinfo != ":") return std::string("the URL must not contain a user name or password");
    return std::nullopt;
  }
  if (authority.empty()) return not_absolute;
  auto parsed = engine::Url::parse(*scheme + "://" + rest.substr(slashes));
  if (!parsed) return not_absolute;
  return std::nullopt;
}

}  // namespace brindlecrest::app::agent::plan
