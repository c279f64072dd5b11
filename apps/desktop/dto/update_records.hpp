/*
 * Holds the state saved for an update restart, the profiles concerned, and the report of what was
 * stopped, together with their JSON tables. UpdateRestorePayload is the saved state, with its
 * nested documents and profile modes carried as plain text. UpdateRestartProfile and
 * UpdateRestartReport describe profiles and stopped work in typed form, using the enum here and
 * ProfileStopOutcome from the profile records. The Record and Enum specializations must follow the
 * structs member by member.
 */
#pragma once

// What the front end keeps across an update restart, and the running profiles around it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "desktop/dto/profile_records.hpp"

namespace brindlecrest::desktop::dto {

struct UpdateRestorePayload {
  // Zero until set: a default-constructed payload carries no usable version or creation time, so
  // whoever builds one has to fill both.
  std::uint32_t schema_version = 0;
  std::uint64_t created_at_ms = 0;
  std::string target_version;
  std::string active_nav;
  // Kept as a string, like the other *_json members, so reading the payload does not check the
  // text inside; a malformed inner document shows up only when that text is parsed.
  std::string sub_view_json;
  // nullopt and an empty string are different states here, and equality tells them apart.
  std::optional<std::string> studio_workflow_id;
  std::optional<std::string> studio_draft_json;
  std::string agent_composer_text;
  std::optional<std::string> agent_workflow_json;
  std::string agent_workflow_name;
  std::vector<std::string> reopen_profile_ids;
  // Strings instead of UpdateRestartProfileMode, so one unknown mode does not make the whole
  // payload unreadable. std::less<> lets a lookup by string_view go ahead without building a
  // std::string.
  std::map<std::string, std::string, std::less<>> reopen_profile_modes;  // any text as a mode
  friend bool operator==(const UpdateRestorePayload&, const UpdateRestorePayload&) = default;
};

enum class UpdateRestartProfileMode : std::uint8_t { Chrome, Light };

struct UpdateRestartProfile {
  std::string profile_id;
  std::string profile_name;
  UpdateRestartProfileMode mode = UpdateRestartProfileMode::Chrome;
};

struct UpdateRestartReport {
  std::vector<ProfileStopOutcome> stopped_profiles;
  std::uint32_t cancelled_agent_sessions = 0;
};

}  // namespace brindlecrest::desktop::dto

namespace brindlecrest::core::json {

// Every field has its element in the array form (the optional texts as null).
template <>
struct Record<desktop::dto::UpdateRestorePayload> {
  using R = desktop::dto::UpdateRestorePayload;
  static constexpr std::string_view name = "UpdateRestorePayload";
  // Position is meaning in the array form: studio_workflow_id is the sixth element, and null there
  // keeps agent_composer_text in eighth place. Inserting or moving an entry shifts all later ones,
  // so texts stored in that form would read into the wrong fields.
  static constexpr auto fields = std::tuple{
      field("schema_version", &R::schema_version),
      field("created_at_ms", &R::created_at_ms),
      field("target_version", &R::target_version),
      field("active_nav", &R::active_nav),
      field("sub_view_json", &R::sub_view_json),
      field("studio_workflow_id", &R::studio_workflow_id).optional(),
      field("studio_draft_json", &R::studio_draft_json).optional(),
      field("agent_composer_text", &R::agent_composer_text),
      field("agent_workflow_json", &R::agent_workflow_json).optional(),
      field("agent_workflow_name", &R::agent_workflow_name),
      field("reopen_profile_ids", &R::reopen_profile_ids),
      field("reopen_profile_modes", &R::reopen_profile_modes),
  };
};

template <>
struct Enum<desktop::dto::UpdateRestartProfileMode> {
  using E = desktop::dto::UpdateRestartProfileMode;
  static constexpr std::string_view name = "UpdateRestartProfileMode";
  // Lower case on the wire; these are the two texts that the typed mode of UpdateRestartProfile
  // has.
  static constexpr std::array names = {json::name(E::Chrome, "chrome"), json::name(E::Light, "light")};
};

template <>
struct Record<desktop::dto::UpdateRestartProfile> {
  using R = desktop::dto::UpdateRestartProfile;
  static constexpr std::string_view name = "UpdateRestartProfile";
  static constexpr auto fields =
      std::tuple{field("profile_id", &R::profile_id), field("profile_name", &R::profile_name), field("mode", &R::mode)};
};

template <>
struct Record<desktop::dto::UpdateRestartReport> {
  using R = desktop::dto::UpdateRestartReport;
  static constexpr std::string_view name = "UpdateRestartReport";
  static constexpr auto fields = std::tuple{field("stopped_profiles", &R::stopped_profiles),
                                            field("cancelled_agent_sessions", &R::cancelled_agent_sessions)};
};

}  // namespace brindlecrest::core::json
