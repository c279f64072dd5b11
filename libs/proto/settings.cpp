#include "proto/settings.hpp"

#include "core/json/value.hpp"

namespace brindlecrest::proto {
namespace {

namespace json = core::json;

void key(std::string& out, std::string_view k, bool first = false) {
  if (!first) out.push_back(',');
  json::append_string(out, k);
  out.push_back(':');
}

void boolean(std::string& out, bool b) { out += b ? "true" : "false"; }

}  // namespace

std::string AppSettings::serialize() const {
  std::string out = "{";
  key(out, "min_available_ram_mb", true);
  json::append_u64(out, min_available_ram_mb);
  key(out, "max_cpu_percent");
  json::append_f32(out, max_cpu_percent);
  key(out, "max_active_browsers");
  json::append_u64(out, max_active_browsers);
  key(out, "max_active_light_workers");
  json::append_u64(out, max_active_light_workers);
  key(out, "log_retention_days");
  json::append_u64(out, log_retention_days);
  key(out, "cdp_timeout_ms");
  json::append_u64(out, cdp_timeout_ms);
  key(out, "behaviors");
  out.push_back('{');
  key(out, "check_profile_proxies_on_startup", true);
  boolean(out, behaviors.check_profile_proxies_on_startup);
  key(out, "close_to_tray");
  boolean(out, behaviors.close_to_tray);
  out += "}}";
  return out;
}

std::string CasGcReport::serialize() const {
  std::string out = "{";
  key(out, "total_chunks_scanned", true);
  json::append_u64(out, total_chunks_scanned);
  key(out, "active_chunks");
  json::append_u64(out, active_chunks);
  key(out, "reclaimed_chunks");
  json::append_u64(out, reclaimed_chunks);
  key(out, "reclaimed_bytes");
  json::append_u64(out, reclaimed_bytes);
  key(out, "duration_ms");
  json::append_u64(out, duration_ms);
  key(out, "dry_run");
  boolean(out, dry_run);
  out.push_back('}');
  return out;
}

}  // namespace brindlecrest::proto
