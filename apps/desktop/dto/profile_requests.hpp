#pragma once

// What the front end sends to create, change, import, list and clone profiles. The readers
// check presence and JSON types only; the commands check emptiness, ranges and formats.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "desktop/dto/proxy_records.hpp"

namespace brindlecrest::desktop::dto {

struct CreateProfileDto {
  std::string name;
  std::optional<std::string> group_name;
  std::optional<std::string> notes;
  std::optional<std::string> os_platform;
  std::optional<std::string> chrome_version;
  std::optional<std::string> screen_resolution;
  std::optional<ProxyConfigDto> proxy;
  std::optional<std::string> execution_policy;
  std::optional<std::string> start_url;
  std::optional<std::string> assigned_workflow_id;
  std::optional<std::vector<std::string>> tags;
  friend bool operator==(const CreateProfileDto&, const CreateProfileDto&) = default;
};

struct UpdateProfileDto {
  std::string id;
  std::string name;
  std::optional<std::string> group_name;
  std::optional<std::string> notes;
  std::optional<std::string> os_platform;
  std::optional<std::string> chrome_version;
  std::optional<std::string> screen_resolution;
  // A password equal to the mask keeps the stored one (ProxyConfigDto::password_after_edit).
  std::optional<ProxyConfigDto> proxy;
  std::optional<std::string> execution_policy;
  std::optional<std::string> start_url;
  std::optional<std::string> assigned_workflow_id;
  std::optional<std::vector<std::string>> tags;
  friend bool operator==(const UpdateProfileDto&, const UpdateProfileDto&) = default;
};

struct ImportProfileDto {
  std::string name;
  std::optional<std::string> group_name;
  std::optional<std::string> proxy_str;
  std::optional<std::string> user_agent;
  std::optional<std::string> cookie_json;
  std::optional<std::string> tags;  // one text, as the spreadsheet cell holds it
  std::optional<std::string> os_platform;  // a family name ("Windows", "macOS", "Linux") or a navigator form
  std::optional<std::string> notes;
  std::optional<std::string> start_url;
  friend bool operator==(const ImportProfileDto&, const ImportProfileDto&) = default;
};

struct ProfileQuery {
  std::uint32_t page = 0;
  std::uint32_t limit = 0;
  std::optional<std::string> search;
  std::optional<std::string> group_filter;
  std::optional<std::string> status_filter;
  friend bool operator==(const ProfileQuery&, const ProfileQuery&) = default;
};

struct BatchCloneRequestDto {
  std::vector<std::string> source_profile_ids;
  std::uint32_t copies_per_profile = 0;
  std::optional<std::string> name_pattern;
  std::optional<std::string> target_group;
  bool randomize_fingerprint = false;
  bool clone_cookies = false;
  std::optional<std::string> assigned_workflow_id;
  std::optional<std::string> start_url;
  std::optional<std::string> fingerprint_os;
  friend bool operator==(const BatchCloneRequestDto&, const BatchCloneRequestDto&) = default;
};

}  // namespace brindlecrest::desktop::dto

namespace brindlecrest::core::json {

// Every optional field of these records may also end the array form.
template <>
struct Record<desktop::dto::CreateProfileDto> {
  using R = desktop::dto::CreateProfileDto;
  static constexpr std::string_view name = "CreateProfileDto";
  static constexpr auto fields = std::tuple{
      field("name", &R::name),
      field("group_name", &R::group_name).optional().array_default(),
      field("notes", &R::notes).optional().array_default(),
      field("os_platform", &R::os_platform).optional().array_default(),
      field("chrome_version", &R::chrome_version).optional().array_default(),
      field("screen_resolution", &R::screen_resolution).optional().array_default(),
      field("proxy", &R::proxy).optional().array_default(),
      field("execution_policy", &R::execution_policy).optional().array_default(),
      field("start_url", &R::start_url).optional().array_default(),
      field("assigned_workflow_id", &R::assigned_workflow_id).optional().array_default(),
      field("tags", &R::tags).optional().array_default(),
  };
};

template <>
struct Record<desktop::dto::UpdateProfileDto> {
  using R = desktop::dto::UpdateProfileDto;
  static constexpr std::string_view name = "UpdateProfileDto";
  static constexpr auto fields = std::tuple{
      field("id", &R::id),
      field("name", &R::name),
      field("group_name", &R::group_name).optional().array_default(),
      field("notes", &R::notes).optional().array_default(),
      field("os_platform", &R::os_platform).optional().array_default(),
      field("chrome_version", &R::chrome_version).optional().array_default(),
      field("screen_resolution", &R::screen_resolution).optional().array_default(),
      field("proxy", &R::proxy).optional().array_default(),
      field("execution_policy", &R::execution_policy).optional().array_default(),
      field("start_url", &R::start_url).optional().array_default(),
      field("assigned_workflow_id", &R::assigned_workflow_id).optional().array_default(),
      field("tags", &R::tags).optional().array_default(),
  };
};

template <>
struct Record<desktop::dto::ImportProfileDto> {
  using R = desktop::dto::ImportProfileDto;
  static constexpr std::string_view name = "ImportProfileDto";
  static constexpr auto fields = std::tuple{
      field("name", &R::name),
      field("group_name", &R::group_name).optional().array_default(),
      field("proxy_str", &R::proxy_str).optional().array_default(),
      field("user_agent", &R::user_agent).optional().array_default(),
      field("cookie_json", &R::cookie_json).optional().array_default(),
      field("tags", &R::tags).optional().array_default(),
      field("os_platform", &R::os_platform).optional().array_default(),
      field("notes", &R::notes).optional().array_default(),
      field("start_url", &R::start_url).optional().array_default(),
  };
};

template <>
struct Record<desktop::dto::ProfileQuery> {
  using R = desktop::dto::ProfileQuery;
  static constexpr std::string_view name = "ProfileQuery";
  static constexpr auto fields = std::tuple{
      field("page", &R::page),
      field("limit", &R::limit),
      field("search", &R::search).optional().array_default(),
      field("group_filter", &R::group_filter).optional().array_default(),
      field("status_filter", &R::status_filter).optional().array_default(),
  };
};

template <>
struct Record<desktop::dto::BatchCloneRequestDto> {
  using R = desktop::dto::BatchCloneRequestDto;
  static constexpr std::string_view name = "BatchCloneRequestDto";
  static constexpr auto fields = std::tuple{
      field("source_profile_ids", &R::source_profile_ids),
      field("copies_per_profile", &R::copies_per_profile),
      field("name_pattern", &R::name_pattern).optional().array_default(),
      field("target_group", &R::target_group).optional().array_default(),
      field("randomize_fingerprint", &R::randomize_fingerprint).defaulted().array_default(),
      field("clone_cookies", &R::clone_cookies).defaulted().array_default(),
      field("assigned_workflow_id", &R::assigned_workflow_id).optional().array_default(),
      field("start_url", &R::start_url).optional().array_default(),
      field("fingerprint_os", &R::fingerprint_os).optional().array_default(),
  };
};

}  // namespace brindlecrest::core::json
