#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "browser/launch/fingerprint_config.hpp"
#include "core/json/value.hpp"

namespace brindlecrest::browser::launch {

enum class OsFamily { Windows, Mac, Linux };

struct BrowserVersion {
  std::string full_version;
  std::uint32_t major = 0;
  friend bool operator==(const BrowserVersion&, const BrowserVersion&) = default;
};

// What the executable said when asked its version: `answered` when it ran and exited cleanly
// within the limit, with or without a version it names; not answered (did not start, failed,
// or was too slow) may go differently when asked again.
struct VersionReport {
  bool answered = false;
  std::optional<BrowserVersion> version;
};

struct ClientHintsValues {
  std::string platform_version;
  std::string architecture;
  std::string bitness;
  std::string model;
  bool wow64 = false;
  friend bool operator==(const ClientHintsValues&, const ClientHintsValues&) = default;
};

struct BrandVersion {
  std::string brand;
  std::string version;
  friend bool operator==(const BrandVersion&, const BrandVersion&) = default;
};

struct UserAgentProfile {
  std::string user_agent;
  std::vector<BrandVersion> brands;
  std::vector<BrandVersion> full_version_list;
  std::string platform_version;
  std::string architecture;
  std::string bitness;
  std::string model;
  bool wow64 = false;
  std::string full_version;
  std::string platform;
  OsFamily os_family = OsFamily::Windows;
  friend bool operator==(const UserAgentProfile&, const UserAgentProfile&) = default;
};

struct GpuAdapterInfo {
  std::string vendor;
  std::string architecture;
  std::uint32_t subgroup_min_size = 0;
  std::uint32_t subgroup_max_size = 0;
  friend bool operator==(const GpuAdapterInfo&, const GpuAdapterInfo&) = default;
};

struct ScreenMetrics {
  std::optional<double> device_scale_factor;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t avail_top = 0;
  std::uint32_t avail_height = 0;
  friend bool operator==(const ScreenMetrics&, const ScreenMetrics&) = default;
};

// Per-family texts.
std::string_view os_token(OsFamily family);
std::string_view os_navigator_platform(OsFamily family);
std::string_view client_hints_platform(OsFamily family);

// The system an identity runs as installed: the platform version its client hints report, and
// the screen's work area (the top edge, and the height the bars take). The one drawn with the
// identity; for an identity drawn without one, chosen among those of its family by its noise
// seed, so that one identity keeps one. The version views the identity's text or a constant.
struct OsInstall {
  std::string_view platform_version;
  std::uint32_t work_area_top = 0;
  std::uint32_t work_area_cut = 0;
  friend bool operator==(const OsInstall&, const OsInstall&) = default;
};
OsInstall os_install(const FingerprintConfig* fingerprint);

// Deterministic: every table row is drawn from a 64-bit window of `seed` (bits 16 to 103). The
// system comes with it (`FingerprintConfig::system`).
FingerprintConfig generate_fingerprint(unsigned __int128 seed, std::optional<std::string_view> os, std::uint32_t major);
std::string chrome_user_agent(OsFamily family, std::uint32_t major);
std::optional<OsFamily> parse_os_family(std::string_view name);
std::string navigator_platform(std::string_view os_name);

OsFamily os_family(const FingerprintConfig* fingerprint);
inline OsFamily os_family(const std::optional<FingerprintConfig>& f) { return os_family(f ? &*f : nullptr); }
std::optional<ScreenMetrics> screen_metrics(const FingerprintConfig* fingerprint);

std::optional<BrowserVersion> parse_browser_version(std::string_view text);
// Short list, then full list; both in the same brand order.
std::pair<std::vector<BrandVersion>, std::vector<BrandVersion>> brand_version_lists(const BrowserVersion& version);
UserAgentProfile user_agent_profile(const FingerprintConfig* fingerprint, const BrowserVersion& version,
                                    const std::optional<ClientHintsValues>& hints);

// The Client Hints probe's answer; none when platformVersion or architecture is empty.
std::optional<ClientHintsValues> parse_client_hints_probe(const core::json::Value& probe);
// The `userAgentMetadata` parameter, and the whole user-agent override parameters.
core::json::Value user_agent_metadata(const UserAgentProfile& profile);
core::json::Value user_agent_override_params(const UserAgentProfile& profile);

std::optional<GpuAdapterInfo> gpu_adapter_info(std::string_view vendor, std::string_view renderer);
// A macOS identity on Apple's own GPU: an Apple silicon machine, so an ARM processor and a
// Retina pixel ratio of its own go with it.
bool is_apple_silicon(const FingerprintConfig& fingerprint);
// The device pixel ratio an identity presents: its system's scaling, else its
// `device_scale_factor`; 0 leaves the real one.
double pixel_ratio(const FingerprintConfig& fingerprint);
// Whether the identity shows its own ratio whatever the real display's: an Apple chip's, or a
// scaling other than 100 % drawn with its system.
bool keeps_own_pixel_ratio(const FingerprintConfig& fingerprint);
// Gives the identity a screen of its user's choosing: the size pages see, so that a PC's scaling
// drawn for another panel goes back to 100 %.
void set_screen(FingerprintConfig& fingerprint, std::uint32_t width, std::uint32_t height);
// A ratio as a JSON number: a whole one as an integer.
core::json::Value pixel_ratio_value(double ratio);
// The Client Hints architecture of an identity that has no probed hints of its own.
std::string_view cpu_architecture(const FingerprintConfig* fingerprint);
FingerprintConfig align_gpu_with_adapter(FingerprintConfig fingerprint, std::optional<std::string_view> real_vendor,
                                         std::optional<std::string_view> real_renderer);
// An identity with a ratio of its own (`keeps_own_pixel_ratio`) keeps it and its screen: the real
// display's ratio would put a Retina-less screen beside Apple's GPU, or undo a Windows scaling.
FingerprintConfig scale_screen_to_pixel_ratio(FingerprintConfig fingerprint, std::optional<double> ratio);

// 32-bit FNV-1a over the bytes of `text`.
std::uint32_t fnv1a32(std::string_view text);

}  // namespace brindlecrest::browser::launch
