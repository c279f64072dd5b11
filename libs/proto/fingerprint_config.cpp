#include "proto/fingerprint_config.hpp"

#include <tuple>

#include "core/json/record.hpp"

namespace brindlecrest::core::json {

template <>
struct Record<proto::InstalledSystem> {
  using R = proto::InstalledSystem;
  static constexpr std::string_view name = "InstalledSystem";
  static constexpr auto fields = std::tuple{
      field("platform_version", &R::platform_version),
      field("work_area_top", &R::work_area_top),
      field("work_area_cut", &R::work_area_cut),
      field("pixel_ratio", &R::pixel_ratio),
  };
};

// Every field required but the system; unknown keys are skipped here and kept by the profile repository's
// merge with the stored text.
template <>
struct Record<proto::FingerprintConfig> {
  using R = proto::FingerprintConfig;
  static constexpr std::string_view name = "FingerprintConfig";
  static constexpr auto fields = std::tuple{
      field("user_agent", &R::user_agent),
      field("os_platform", &R::os_platform),
      field("screen_width", &R::screen_width),
      field("screen_height", &R::screen_height),
      field("device_scale_factor", &R::device_scale_factor),
      field("hardware_concurrency", &R::hardware_concurrency),
      field("device_memory_gb", &R::device_memory_gb),
      field("webgl_vendor", &R::webgl_vendor),
      field("webgl_renderer", &R::webgl_renderer),
      field("audio_seed", &R::audio_seed),
      field("webrtc_policy", &R::webrtc_policy),
      field("timezone_id", &R::timezone_id),
      field("locale", &R::locale),
      field("languages", &R::languages),
      field("do_not_track", &R::do_not_track),
      field("system", &R::system).optional().omit_when_absent().array_default(),
  };
};

}  // namespace brindlecrest::core::json

namespace brindlecrest::proto {

FingerprintConfig FingerprintConfig::unreadable() {
  FingerprintConfig f;
  f.timezone_id = std::string(kUnreadableFingerprintMarker);
  return f;
}

core::Result<std::optional<FingerprintConfig>, core::json::JsonError> FingerprintConfig::deserialize(
    std::string_view text) {
  return core::json::from_content_text<std::optional<FingerprintConfig>>(text, {.max_depth = 128});
}

std::string FingerprintConfig::serialize_text() const {
  std::string out;
  out.reserve(512);
  core::json::append_text(out, *this);
  return out;
}

core::json::Value FingerprintConfig::serialize() const { return core::json::write_value(*this); }

}  // namespace brindlecrest::proto
