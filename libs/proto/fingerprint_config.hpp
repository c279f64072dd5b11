#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/result.hpp"

namespace brindlecrest::proto {

// Held in the placeholder's `timezone_id`.
inline constexpr std::string_view kUnreadableFingerprintMarker = "brindlecrest-internal-unreadable-fingerprint-v1";

// The system an identity was drawn with, kept with it so that it stays what it was drawn: the
// platform version its client hints report, the screen's work area (its top edge and the height
// the bars take) and the display scaling as a device pixel ratio (0: `device_scale_factor`'s).
struct InstalledSystem {
  std::string platform_version;
  std::uint32_t work_area_top = 0;
  std::uint32_t work_area_cut = 0;
  double pixel_ratio = 0;

  friend bool operator==(const InstalledSystem&, const InstalledSystem&) = default;
};

// A profile's browser identity. Every field is required in the stored form but `system`, which
// identities drawn before it existed lack: they take their system from their noise seed.
struct FingerprintConfig {
  std::string user_agent;
  std::string os_platform;
  std::uint32_t screen_width = 0;
  std::uint32_t screen_height = 0;
  std::uint32_t device_scale_factor = 0;
  std::uint32_t hardware_concurrency = 0;
  std::uint32_t device_memory_gb = 0;
  std::string webgl_vendor;
  std::string webgl_renderer;
  std::string audio_seed;
  std::string webrtc_policy;
  std::string timezone_id;
  std::string locale;
  std::vector<std::string> languages;
  bool do_not_track = false;
  // `device_scale_factor` stays the whole ratio a reader without this member presents.
  std::optional<InstalledSystem> system;

  // Stands in for a stored identity this build cannot read; launching refuses it.
  static FingerprintConfig unreadable();
  bool is_unreadable() const { return timezone_id == kUnreadableFingerprintMarker; }

  // JSON null gives none; an object (keys exact, unknown keys skipped) or an array of the fifteen
  // (or sixteen) values in order gives the record; anything else is the reader's error.
  static core::Result<std::optional<FingerprintConfig>, core::json::JsonError> deserialize(std::string_view text);
  std::string serialize_text() const;
  core::json::Value serialize() const;

  friend bool operator==(const FingerprintConfig&, const FingerprintConfig&) = default;
};

}  // namespace brindlecrest::proto
