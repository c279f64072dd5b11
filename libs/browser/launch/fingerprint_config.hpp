#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brindlecrest::browser::launch {

// A profile's browser identity. A number 0 or a blank text means "not presented": the
// browser's own value shows. The store keeps the same fifteen fields as JSON.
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

  friend bool operator==(const FingerprintConfig&, const FingerprintConfig&) = default;
};

// The store hands this marker in `timezone_id` for a stored identity it could not read.
inline constexpr std::string_view kUnreadableFingerprintMarker =
    "brindlecrest-internal-unreadable-fingerprint-v1";

FingerprintConfig unreadable_fingerprint_placeholder();

}  // namespace brindlecrest::browser::launch
