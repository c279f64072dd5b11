#include "desktop/dto/profile_records.hpp"

namespace brindlecrest::desktop::dto {

namespace {

std::optional<std::string> custom_field(const storage::ProfileRecord& record, const char* key) {
  auto it = record.custom_fields.find(key);
  if (it == record.custom_fields.end()) return std::nullopt;
  return it->second;
}

}  // namespace

std::optional<SessionMode> session_mode_from(std::string_view text) {
  return core::json::Codec<SessionMode>::lookup(text);
}

std::string_view mode_name(SessionMode mode) { return core::json::Codec<SessionMode>::name_of(mode); }

std::string_view status_name(ProfileStatus status) { return core::json::Codec<ProfileStatus>::name_of(status); }

ProfileStatus ProfileDto::status_of(const ProfileRuntime& runtime) {
  if (runtime.starting) return ProfileStatus::Starting;
  if (!runtime.running_mode) return ProfileStatus::Idle;
  return *runtime.running_mode == SessionMode::Light ? ProfileStatus::RunningLight : ProfileStatus::RunningChromium;
}

std::optional<std::string> ProfileDto::chrome_major_version(std::string_view user_agent) {
  constexpr std::string_view kMarker = "Chrome/";
  const auto at = user_agent.find(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string digits;
  for (char c : user_agent.substr(at + kMarker.size())) {
    if (c < '0' || c > '9') break;
    digits += c;
  }
  if (digits.empty()) return std::nullopt;
  return digits;
}

ProfileDto ProfileDto::from_record(const storage::ProfileRecord& record, const ProfileRuntime& runtime) {
  ProfileDto out;
  out.id = record.id;
  out.name = record.name;
  out.group_name = record.group_id;
  out.notes = custom_field(record, "notes");
  // A stored identity this build cannot read shows nothing rather than its placeholder.
  if (record.fingerprint && !record.fingerprint->is_unreadable()) {
    const auto& fp = *record.fingerprint;
    out.os_platform = fp.os_platform;
    out.chrome_version = chrome_major_version(fp.user_agent);
    out.screen_resolution = std::to_string(fp.screen_width) + "x" + std::to_string(fp.screen_height);
    out.user_agent = fp.user_agent;
  }
  if (record.proxy) out.proxy = ProxyConfigDto::from_config(*record.proxy);
  out.execution_policy = custom_field(record, "execution_policy");
  out.tags = record.tags;
  out.active_snapshot_id = record.active_snapshot_id;
  out.status = status_of(runtime);
  out.network_wait = runtime.network_wait;
  out.pid = runtime.pid;
  if (!record.start_url.empty()) out.start_url = record.start_url;
  out.assigned_workflow_id = custom_field(record, "assigned_workflow_id");
  out.created_at = record.created_at;
  out.updated_at = record.updated_at;
  return out;
}

}  // namespace brindlecrest::desktop::dto
