#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/result.hpp"

namespace brindlecrest::proto {

class TypeCollection;
struct TypeDescription;

// Opt-in/opt-out switches for automatic behaviors. Every field has a default so settings
// saved before a switch existed keep loading.
struct BehaviorSettings {
  static constexpr std::string_view kDocumentation =
      " Opt-in/opt-out switches for automatic behaviors, grouped by the moment they fire.";

  bool check_profile_proxies_on_startup = true;
  bool close_to_tray = true;
  friend bool operator==(const BehaviorSettings&, const BehaviorSettings&) = default;
};

// The global settings, stored under the key "global"; a default-built value is the
// settings handed out when none are stored or the stored text cannot be read.
struct AppSettings {
  // Registers this type and the types it refers to; returns its description.
  static const TypeDescription& type_description(TypeCollection& types);

  std::uint64_t min_available_ram_mb = 1536;
  float max_cpu_percent = 90.0f;
  std::uint64_t max_active_browsers = 50;
  std::uint64_t max_active_light_workers = 500;
  std::uint32_t log_retention_days = 7;
  std::uint64_t cdp_timeout_ms = 15000;
  BehaviorSettings behaviors;

  // Compact JSON text, keys in declaration order.
  std::string serialize() const;

  // The stored settings row or a front-end argument. Fails with the reader's message (the
  // text form with its position); nothing partly read is returned.
  static core::Result<AppSettings, core::json::JsonError> from_json_text(std::string_view text);
  static core::Result<AppSettings, core::json::JsonError> from_json_value(const core::json::Value& value);
  // The stored row as loaded at start: text that cannot be read gives the defaults.
  static AppSettings from_stored_text(std::string_view text);

  friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

// The outcome of one garbage collection of the chunk store.
struct CasGcReport {
  // Registers this type and the types it refers to; returns its description.
  static const TypeDescription& type_description(TypeCollection& types);

  std::uint64_t total_chunks_scanned = 0;
  std::uint64_t active_chunks = 0;
  std::uint64_t reclaimed_chunks = 0;
  std::uint64_t reclaimed_bytes = 0;
  std::uint64_t duration_ms = 0;
  bool dry_run = false;

  std::string serialize() const;

  friend bool operator==(const CasGcReport&, const CasGcReport&) = default;
};

}  // namespace brindlecrest::proto
