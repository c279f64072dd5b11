#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace brindlecrest::storage {

struct BehaviorSettings {
  bool check_profile_proxies_on_startup = true;
  bool close_to_tray = true;
  friend bool operator==(const BehaviorSettings&, const BehaviorSettings&) = default;
};

// The global settings, stored under the key 'global'. The defaults are what the store answers
// for a missing or unreadable row.
struct AppSettings {
  std::uint64_t min_available_ram_mb = 1536;
  float max_cpu_percent = 90.0f;
  std::uint64_t max_active_browsers = 50;
  std::uint64_t max_active_light_workers = 500;
  std::uint32_t log_retention_days = 7;
  std::uint64_t cdp_timeout_ms = 15000;
  BehaviorSettings behaviors;

  void serialize(std::string& out) const;
  static core::Result<AppSettings, std::string> deserialize(std::string_view text);
  friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

}  // namespace brindlecrest::storage
