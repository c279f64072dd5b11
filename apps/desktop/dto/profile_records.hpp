#pragma once

// Profiles as the front end sees them, and the outcomes of profile batches.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "desktop/dto/proxy_records.hpp"
#include "proto/macro_result.hpp"
#include "proto/record_tables_macro.hpp"
#include "storage/profile_record.hpp"

namespace brindlecrest::desktop::dto {

// Why a profile's network is held back by its proxy relay.
enum class NetworkWait : std::uint8_t { ControlLost, ProxyUnreachable };

// How a profile session runs: a browser driven over DevTools, or the light worker.
enum class SessionMode : std::uint8_t { Chrome, Light };

// The mode a start names: "chrome" or "light", exactly; none for anything else.
std::optional<SessionMode> session_mode_from(std::string_view text);
std::string_view mode_name(SessionMode mode);

// A profile as the list shows it: starting, running in one of the modes, or idle.
enum class ProfileStatus : std::uint8_t { Idle, Starting, RunningChromium, RunningLight };
std::string_view status_name(ProfileStatus status);

// What the application knows of a profile beyond its stored record.
struct ProfileRuntime {
  bool starting = false;
  std::optional<SessionMode> running_mode;  // while it runs
  std::optional<std::uint32_t> pid;
  std::optional<NetworkWait> network_wait;
};

struct ProfileDto {
  std::string id;
  std::string name;
  std::string group_name;
  std::optional<std::string> notes;
  std::optional<std::string> os_platform;
  std::optional<std::string> chrome_version;
  std::optional<std::string> screen_resolution;
  std::optional<std::string> user_agent;
  std::optional<ProxyConfigDto> proxy;
  std::optional<std::string> execution_policy;
  std::vector<std::string> tags;
  std::string active_snapshot_id;
  ProfileStatus status = ProfileStatus::Idle;
  std::optional<NetworkWait> network_wait;
  std::optional<std::uint32_t> pid;
  std::optional<std::string> start_url;
  std::optional<std::string> assigned_workflow_id;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  // The stored profile as the list shows it; its proxy password is sent as the mask only.
  static ProfileDto from_record(const storage::ProfileRecord& record, const ProfileRuntime& runtime = {});
  static ProfileStatus status_of(const ProfileRuntime& runtime);
  // The browser major version of a user agent: the digits after "Chrome/", if any.
  static std::optional<std::string> chrome_major_version(std::string_view user_agent);

  friend bool operator==(const ProfileDto&, const ProfileDto&) = default;
};

// Every stored profile, whatever the query picked: the hub's summary and its group choice.
struct ProfileFleetDto {
  std::uint32_t total = 0;
  std::uint32_t with_proxy = 0;
  std::vector<std::string> groups;
  friend bool operator==(const ProfileFleetDto&, const ProfileFleetDto&) = default;
};

struct ProfileListResponse {
  std::vector<ProfileDto> items;
  std::uint32_t total = 0;  // the profiles the query matches
  std::uint32_t page = 0;
  std::uint32_t limit = 0;
  ProfileFleetDto fleet;
};

struct ImportSummary {
  std::uint32_t total_imported = 0;
  std::uint32_t failed = 0;
  std::vector<std::string> error_messages;
  // For programs: the row (from 1, within the call) each message is about, in the same order.
  std::vector<std::uint32_t> failed_rows;
};

struct BatchCloneSummaryDto {
  std::uint32_t total_cloned = 0;
  std::uint32_t failed = 0;
  std::vector<ProfileDto> created_profiles;
  std::vector<std::string> error_messages;
};

struct BatchFailure {
  std::string profile_id;
  std::string error;
  friend bool operator==(const BatchFailure&, const BatchFailure&) = default;
};

struct BatchNavigateResult {
  std::vector<std::string> succeeded;
  std::vector<BatchFailure> failed;
};

struct BatchMacroResult {
  std::vector<std::string> succeeded;
  std::vector<BatchFailure> failed;
  std::map<std::string, proto::MacroExecutionReport, std::less<>> reports;
};

struct ProfileStopOutcome {
  std::string profile_id;
  std::optional<std::string> error;  // none when the profile stopped
  friend bool operator==(const ProfileStopOutcome&, const ProfileStopOutcome&) = default;
};

struct ActiveSessionInfo {
  std::string profile_id;
  SessionMode mode = SessionMode::Chrome;
  std::optional<std::uint32_t> pid;
  std::int64_t started_at = 0;
  friend bool operator==(const ActiveSessionInfo&, const ActiveSessionInfo&) = default;
};

}  // namespace brindlecrest::desktop::dto

namespace brindlecrest::core::json {

template <>
struct Enum<desktop::dto::SessionMode> {
  using E = desktop::dto::SessionMode;
  static constexpr std::string_view name = "SessionMode";
  static constexpr std::array names = {json::name(E::Chrome, "chrome"), json::name(E::Light, "light")};
};

template <>
struct Enum<desktop::dto::ProfileStatus> {
  using E = desktop::dto::ProfileStatus;
  static constexpr std::string_view name = "ProfileStatus";
  static constexpr std::array names = {json::name(E::Idle, "IDLE"), json::name(E::Starting, "STARTING"),
                                       json::name(E::RunningChromium, "RUNNING_CHROMIUM"),
                                       json::name(E::RunningLight, "RUNNING_LIGHT")};
};

template <>
struct Enum<desktop::dto::NetworkWait> {
  using E = desktop::dto::NetworkWait;
  static constexpr std::string_view name = "NetworkWait";
  static constexpr std::string_view doc =
      " Why the relay is withholding browser traffic while its recovery supervisor waits.";
  static constexpr std::array names = {json::name(E::ControlLost, "ControlLost"),
                                       json::name(E::ProxyUnreachable, "ProxyUnreachable")};
};

template <>
struct Record<desktop::dto::ProfileDto> {
  using R = desktop::dto::ProfileDto;
  static constexpr std::string_view name = "ProfileDto";
  static constexpr auto fields = std::tuple{
      field("id", &R::id),
      field("name", &R::name),
      field("group_name", &R::group_name),
      field("notes", &R::notes).optional(),
      field("os_platform", &R::os_platform).optional(),
      field("chrome_version", &R::chrome_version).optional(),
      field("screen_resolution", &R::screen_resolution).optional(),
      field("user_agent", &R::user_agent).optional(),
      field("proxy", &R::proxy).optional(),
      field("execution_policy", &R::execution_policy).optional(),
      field("tags", &R::tags),
      field("active_snapshot_id", &R::active_snapshot_id),
      field("status", &R::status),
      field("network_wait", &R::network_wait).optional().omit_when_absent(),
      field("pid", &R::pid).optional().omit_when_absent(),
      field("start_url", &R::start_url).optional().omit_when_absent(),
      field("assigned_workflow_id", &R::assigned_workflow_id).optional().omit_when_absent(),
      field("created_at", &R::created_at),
      field("updated_at", &R::updated_at),
  };
};

template <>
struct Record<desktop::dto::ProfileFleetDto> {
  using R = desktop::dto::ProfileFleetDto;
  static constexpr std::string_view name = "ProfileFleetDto";
  static constexpr auto fields =
      std::tuple{field("total", &R::total), field("with_proxy", &R::with_proxy), field("groups", &R::groups)};
};

template <>
struct Record<desktop::dto::ProfileListResponse> {
  using R = desktop::dto::ProfileListResponse;
  static constexpr std::string_view name = "ProfileListResponse";
  static constexpr auto fields = std::tuple{field("items", &R::items), field("total", &R::total),
                                            field("page", &R::page), field("limit", &R::limit),
                                            field("fleet", &R::fleet)};
};

template <>
struct Record<desktop::dto::ImportSummary> {
  using R = desktop::dto::ImportSummary;
  static constexpr std::string_view name = "ImportSummary";
  static constexpr auto fields = std::tuple{field("total_imported", &R::total_imported), field("failed", &R::failed),
                                            field("error_messages", &R::error_messages),
                                            field("failed_rows", &R::failed_rows)};
};

template <>
struct Record<desktop::dto::BatchCloneSummaryDto> {
  using R = desktop::dto::BatchCloneSummaryDto;
  static constexpr std::string_view name = "BatchCloneSummaryDto";
  static constexpr auto fields =
      std::tuple{field("total_cloned", &R::total_cloned), field("failed", &R::failed),
                 field("created_profiles", &R::created_profiles), field("error_messages", &R::error_messages)};
};

template <>
struct Record<desktop::dto::BatchFailure> {
  using R = desktop::dto::BatchFailure;
  static constexpr std::string_view name = "BatchFailure";
  static constexpr auto fields = std::tuple{field("profile_id", &R::profile_id), field("error", &R::error)};
};

template <>
struct Record<desktop::dto::BatchNavigateResult> {
  using R = desktop::dto::BatchNavigateResult;
  static constexpr std::string_view name = "BatchNavigateResult";
  static constexpr auto fields = std::tuple{field("succeeded", &R::succeeded), field("failed", &R::failed)};
};

template <>
struct Record<desktop::dto::BatchMacroResult> {
  using R = desktop::dto::BatchMacroResult;
  static constexpr std::string_view name = "BatchMacroResult";
  static constexpr auto fields =
      std::tuple{field("succeeded", &R::succeeded), field("failed", &R::failed), field("reports", &R::reports)};
};

template <>
struct Record<desktop::dto::ProfileStopOutcome> {
  using R = desktop::dto::ProfileStopOutcome;
  static constexpr std::string_view name = "ProfileStopOutcome";
  static constexpr auto fields = std::tuple{field("profile_id", &R::profile_id), field("error", &R::error).optional()};
};

template <>
struct Record<desktop::dto::ActiveSessionInfo> {
  using R = desktop::dto::ActiveSessionInfo;
  static constexpr std::string_view name = "ActiveSessionInfo";
  static constexpr auto fields = std::tuple{field("profile_id", &R::profile_id), field("mode", &R::mode),
                                            field("pid", &R::pid).optional(), field("started_at", &R::started_at)};
};

}  // namespace brindlecrest::core::json
