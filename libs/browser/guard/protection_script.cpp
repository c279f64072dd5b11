#include "browser/guard/protection_script.hpp"

#include <cstddef>

#include "browser/launch/host_platform.hpp"
#include "browser/launch/identity.hpp"
#include "core/text.hpp"

namespace brindlecrest::browser::guard {

namespace detail {
extern const unsigned char kProtectionScriptBytes[];
extern const std::size_t kProtectionScriptSize;
}  // namespace detail

using core::json::Value;

std::string_view protection_script_template() {
  return {reinterpret_cast<const char*>(detail::kProtectionScriptBytes), detail::kProtectionScriptSize};
}

std::uint32_t device_memory_bucket(std::uint32_t gb) {
  if (gb == 0) return 0;
  if (gb >= 32) return 32;
  std::uint32_t bucket = 1;
  while (bucket * 2 <= gb) bucket *= 2;
  return bucket;
}

bool shows_concurrency(const BrowserShows& shows, const FingerprintConfig& identity) {
  return identity.hardware_concurrency != 0 && shows.concurrency &&
         *shows.concurrency == static_cast<double>(identity.hardware_concurrency);
}

FingerprintConfig script_identity(const FingerprintConfig& identity, const BrowserShows& shows) {
  FingerprintConfig shown = identity;
  const auto bucket = device_memory_bucket(identity.device_memory_gb);
  if (bucket != 0 && shows.memory && *shows.memory == static_cast<double>(bucket)) shown.device_memory_gb = 0;
  if (shows_concurrency(shows, identity)) shown.hardware_concurrency = 0;
  if (shows.screen) shown.screen_width = shown.screen_height = 0;
  if (shows.pixel_ratio) {
    shown.device_scale_factor = 0;
    if (shown.system) shown.system->pixel_ratio = 0;
  }
  if (shows.do_not_track) shown.do_not_track = false;
  return shown;
}

namespace {

Value text_or_null(std::string_view text) {
  auto trimmed = core::trim_white_space(text);
  if (trimmed.empty()) return nullptr;
  return Value(std::string(trimmed));
}

}  // namespace

Value protection_config(const FingerprintConfig& fp, bool worker_form) {
  Value config = Value::empty_object();
  config.set("hardwareConcurrency",
             worker_form && fp.hardware_concurrency != 0 ? Value(fp.hardware_concurrency) : Value(nullptr));
  auto bucket = device_memory_bucket(fp.device_memory_gb);
  config.set("deviceMemory", bucket == 0 ? Value(nullptr) : Value(static_cast<double>(bucket)));
  config.set("doNotTrack", !worker_form && fp.do_not_track);
  config.set("webglVendor", text_or_null(fp.webgl_vendor));
  Value renderer = text_or_null(fp.webgl_renderer);
  Value webgpu = nullptr;
  if (!renderer.is_null()) {
    if (auto info = launch::gpu_adapter_info(fp.webgl_vendor, fp.webgl_renderer)) {
      webgpu = Value::empty_object();
      webgpu.set("vendor", info->vendor);
      webgpu.set("architecture", info->architecture);
      webgpu.set("subgroupMinSize", info->subgroup_min_size);
      webgpu.set("subgroupMaxSize", info->subgroup_max_size);
    }
  }
  config.set("webglRenderer", std::move(renderer));
  config.set("webgpu", std::move(webgpu));
  auto seed = core::trim_white_space(fp.audio_seed);
  config.set("noiseSeed", seed.empty() ? Value(nullptr) : Value(launch::fnv1a32(seed)));
  // The browser shows its host's family by itself; another family's text needs standing in for.
  const launch::OsFamily family = launch::os_family(&fp);
  config.set("platform", family == launch::host_os_family()
                             ? Value(nullptr)
                             : Value(std::string(launch::os_navigator_platform(family))));
  Value screen = nullptr;
  if (!worker_form) {
    if (auto m = launch::screen_metrics(&fp)) {
      screen = Value::empty_object();
      screen.set("width", m->width);
      screen.set("height", m->height);
      screen.set("availTop", m->avail_top);
      screen.set("availHeight", m->avail_height);
      screen.set("devicePixelRatio",
                 m->device_scale_factor ? launch::pixel_ratio_value(*m->device_scale_factor) : Value(nullptr));
    }
  }
  config.set("screen", std::move(screen));
  return config;
}

bool stands_in_for(const Value& config, std::string_view getter) {
  const auto set = [](const Value* v) { return v != nullptr && !v->is_null(); };
  if (getter == "doNotTrack") return config.get_bool("doNotTrack") == true;
  if (getter == "hardwareConcurrency" || getter == "deviceMemory" || getter == "platform")
    return set(config.find(getter));
  if (getter == "vendor" || getter == "architecture" || getter == "subgroupMinSize" || getter == "subgroupMaxSize")
    return set(config.find("webgpu"));
  const Value* screen = config.find("screen");
  if (getter == "devicePixelRatio") return set(screen) && set(screen->find("devicePixelRatio"));
  return set(screen);
}

std::vector<std::string> protection_scripts(const FingerprintConfig* fingerprint, bool worker_form) {
  if (fingerprint == nullptr) return {};
  Value config = protection_config(*fingerprint, worker_form);
  bool applies = false;
  for (const auto& m : config.object_members()) {
    const Value& v = m.value;
    if (m.key == "doNotTrack" ? v.as_bool().value_or(false) : !v.is_null()) applies = true;
  }
  if (!applies) return {};
  std::string script = core::replace_all(protection_script_template(), kConfigPlaceholder, core::json::write_compact(config));
  for (std::string_view name : kStandInGetters) {
    const std::string gap = std::string("__BRINDLECREST_GAP_").append(name).append("__");
    script = core::replace_all(script, gap, stands_in_for(config, name) ? std::string(kStandInGap, ' ') : std::string());
  }
  return {std::move(script)};
}

std::vector<std::string> ProtectionScriptProvider::page_scripts(const FingerprintConfig* fingerprint) const {
  return protection_scripts(fingerprint, false);
}

std::vector<std::string> ProtectionScriptProvider::worker_scripts(const FingerprintConfig* fingerprint) const {
  return protection_scripts(fingerprint, true);
}

}  // namespace brindlecrest::browser::guard
