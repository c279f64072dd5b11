#pragma once

// Machine and admission figures, the browser build profiles launch with, and an error the
// front end caught in itself.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json/record.hpp"

namespace brindlecrest::desktop::dto {

struct SystemMetricsPayload {
  std::uint64_t ram_used_bytes = 0;
  std::uint64_t ram_total_bytes = 0;
  std::uint64_t ram_p95_bytes = 0;
  float cpu_usage_pct = 0;  // written with a fraction or exponent; null when not finite
  std::uint32_t active_browsers_count = 0;
  std::uint32_t active_light_workers_count = 0;
  bool is_admission_throttling = false;
  // Of the running browsers, those whose fingerprint guard is attached.
  std::uint32_t guarded_browsers_count = 0;
  // The profiles of the running browsers, by whether their guard is attached: what the hub's
  // count says, profile by profile.
  std::vector<std::string> guarded_profile_ids;
  std::vector<std::string> unguarded_profile_ids;
};

// The guard states taken into the metrics, the count with them.
inline void set_guard_states(SystemMetricsPayload& out, std::vector<std::string> guarded,
                             std::vector<std::string> unguarded) {
  out.guarded_browsers_count = static_cast<std::uint32_t>(guarded.size());
  out.guarded_profile_ids = std::move(guarded);
  out.unguarded_profile_ids = std::move(unguarded);
}

struct BrowserRuntimeInfoDto {
  std::optional<std::string> executable_path;
  std::optional<std::string> version;
  std::optional<std::uint32_t> major_version;
};

struct ClientErrorPayload {
  std::string timestamp;
  std::string error_name;
  std::string message;
  std::optional<std::string> stack;
  std::optional<std::string> component_stack;
  std::optional<std::string> action_context;
  friend bool operator==(const ClientErrorPayload&, const ClientErrorPayload&) = default;
};

}  // namespace brindlecrest::desktop::dto

namespace brindlecrest::core::json {

template <>
struct Record<desktop::dto::SystemMetricsPayload> {
  using R = desktop::dto::SystemMetricsPayload;
  static constexpr std::string_view name = "SystemMetricsPayload";
  static constexpr auto fields = std::tuple{
      field("ram_used_bytes", &R::ram_used_bytes),
      field("ram_total_bytes", &R::ram_total_bytes),
      field("ram_p95_bytes", &R::ram_p95_bytes),
      field("cpu_usage_pct", &R::cpu_usage_pct),
      field("active_browsers_count", &R::active_browsers_count),
      field("active_light_workers_count", &R::active_light_workers_count),
      field("is_admission_throttling", &R::is_admission_throttling),
      field("guarded_browsers_count", &R::guarded_browsers_count)
          .doc(" Of the running browsers, those whose fingerprint guard is attached."),
      field("guarded_profile_ids", &R::guarded_profile_ids)
          .doc(" The profiles of the running browsers whose fingerprint guard is attached."),
      field("unguarded_profile_ids", &R::unguarded_profile_ids)
          .doc(" The profiles of the running browsers whose fingerprint guard is not attached."),
  };
};

template <>
struct Record<desktop::dto::BrowserRuntimeInfoDto> {
  using R = desktop::dto::BrowserRuntimeInfoDto;
  static constexpr std::string_view name = "BrowserRuntimeInfoDto";
  static constexpr std::string_view doc = " The Chromium build profiles are launched with.";
  static constexpr auto fields = std::tuple{
      field("executable_path", &R::executable_path)
          .optional()
          .doc(" Path of the Chromium executable, if one was found."),
      field("version", &R::version).optional().doc(" Full version, e.g. `158.0.8127.36`."),
      field("major_version", &R::major_version)
          .optional()
          .doc(" Major version, e.g. `158`. Profiles always present this version at launch."),
  };
};

template <>
struct Record<desktop::dto::ClientErrorPayload> {
  using R = desktop::dto::ClientErrorPayload;
  static constexpr std::string_view name = "ClientErrorPayload";
  static constexpr auto fields = std::tuple{
      field("timestamp", &R::timestamp),
      field("error_name", &R::error_name),
      field("message", &R::message),
      field("stack", &R::stack).optional().array_default(),
      field("component_stack", &R::component_stack).optional().array_default(),
      field("action_context", &R::action_context).optional().array_default(),
  };
};

}  // namespace brindlecrest::core::json
