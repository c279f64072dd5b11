#include "storage/settings.hpp"

#include <array>

#include "storage/stored_json.hpp"

namespace brindlecrest::storage {

void AppSettings::serialize(std::string& out) const {
  out += "{\"min_available_ram_mb\":";
  core::json::append_u64(out, min_available_ram_mb);
  out += ",\"max_cpu_percent\":";
  core::json::append_f32(out, max_cpu_percent);
  out += ",\"max_active_browsers\":";
  core::json::append_u64(out, max_active_browsers);
  out += ",\"max_active_light_workers\":";
  core::json::append_u64(out, max_active_light_workers);
  out += ",\"log_retention_days\":";
  core::json::append_u64(out, log_retention_days);
  out += ",\"cdp_timeout_ms\":";
  core::json::append_u64(out, cdp_timeout_ms);
  out += ",\"behaviors\":{\"check_profile_proxies_on_startup\":";
  out += behaviors.check_profile_proxies_on_startup ? "true" : "false";
  out += ",\"close_to_tray\":";
  out += behaviors.close_to_tray ? "true" : "false";
  out += "}}";
}

core::Result<AppSettings, std::string> AppSettings::deserialize(std::string_view text) {
  static constexpr std::array<std::string_view, 7> kKeys = {
      "min_available_ram_mb", "max_cpu_percent", "max_active_browsers", "max_active_light_workers",
      "log_retention_days",   "cdp_timeout_ms",  "behaviors"};
  auto v = TRY(json::parse(text));
  if (!v.is_object()) return core::Err(json::invalid_type(v, "struct AppSettings"));
  auto f = TRY(json::fields(v, kKeys));
  for (std::size_t i = 0; i < 6; ++i)
    if (!f[i]) return core::Err(json::missing_field(kKeys[i]));
  AppSettings s;
  s.min_available_ram_mb = TRY(json::as_u64(*f[0]));
  auto cpu = f[1]->as_f64();
  if (!cpu) return core::Err(json::invalid_type(*f[1], "f32"));
  s.max_cpu_percent = static_cast<float>(*cpu);
  s.max_active_browsers = TRY(json::as_u64(*f[2]));
  s.max_active_light_workers = TRY(json::as_u64(*f[3]));
  s.log_retention_days = TRY(json::as_u32(*f[4]));
  s.cdp_timeout_ms = TRY(json::as_u64(*f[5]));
  if (f[6]) {
    if (!f[6]->is_object()) return core::Err(json::invalid_type(*f[6], "struct BehaviorSettings"));
    static constexpr std::array<std::string_view, 2> kFlags = {"check_profile_proxies_on_startup", "close_to_tray"};
    auto b = TRY(json::fields(*f[6], kFlags));
    if (b[0]) s.behaviors.check_profile_proxies_on_startup = TRY(json::as_bool(*b[0]));
    if (b[1]) s.behaviors.close_to_tray = TRY(json::as_bool(*b[1]));
  }
  return s;
}

}  // namespace brindlecrest::storage
