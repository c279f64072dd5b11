#include "desktop/services/profiles/launch_rules.hpp"

#include <utility>

#include "core/async/runtime.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "storage/profile_repo.hpp"

namespace brindlecrest::desktop::services {

std::optional<errors::LaunchBlockedError> launch_blocked_error(const storage::ProfileRecord& profile) {
  // The store marks an identity it could not read; either field carrying the marker blocks.
  if (profile.fingerprint && (profile.fingerprint->is_unreadable() ||
                              profile.fingerprint->user_agent == proto::kUnreadableFingerprintMarker)) {
    return errors::LaunchBlockedError{
        {dto::ProfileLaunchBlockedKind::UnreadableFingerprint, std::string(kUnreadableFingerprintMessage)}};
  }
  if (profile.proxy && core::is_blank(profile.proxy->host)) {
    return errors::LaunchBlockedError{{dto::ProfileLaunchBlockedKind::UnusableProxy, std::string(kUnusableProxyMessage)}};
  }
  return std::nullopt;
}

std::string window_name_switch(std::string_view name) {
  std::string label;
  std::size_t kept = 0;
  for (std::size_t pos = 0; pos < name.size() && kept < 80;) {
    const auto cp = core::decode_utf8_at(name, pos);
    if (!cp) {
      // Malformed bytes cannot reach a command line as they are; each becomes U+FFFD.
      core::append_utf8(label, U'\uFFFD');
      ++kept;
      ++pos;
      continue;
    }
    const char32_t v = cp->value;
    const bool control = v <= 0x1F || (v >= 0x7F && v <= 0x9F);
    if (!control) {
      label.append(name.substr(pos, cp->length));
      ++kept;
    }
    pos += cp->length;
  }
  std::string_view trimmed = core::trim_white_space(label);
  if (trimmed.empty()) trimmed = "Profile";
  return "--window-name=[Brindlecrest \u00B7 " + std::string(trimmed) + "]";
}

std::optional<std::string> first_non_empty(const std::optional<std::string>& custom_url, std::string_view start_url) {
  if (custom_url && !core::is_blank(*custom_url)) return *custom_url;
  const std::string_view start = core::trim_white_space(start_url);
  if (!start.empty()) return std::string(start);
  return std::nullopt;
}

bool is_iana_timezone(std::string_view text) {
  const std::string_view t = core::trim_white_space(text);
  if (t.empty() || t.size() > 64) return false;
  if (t.find('/') == std::string_view::npos && t != "UTC") return false;
  for (const char c : t) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                    c == '-' || c == '_' || c == '/';
    if (!ok) return false;
  }
  return true;
}

errors::LaunchFailedError launch_failed_error(std::string_view profile_id, const grid::GridError& error) {
  return errors::LaunchFailedError{std::string(profile_id), error};
}

core::async::Task<storage::Result<storage::ProfileRecord>> read_profile_job(storage::Database db, std::string id) {
  return core::async::spawn_blocking(
      [db = std::move(db), id = std::move(id)] { return storage::ProfileRepository(db).get_profile(id); });
}

}  // namespace brindlecrest::desktop::services
