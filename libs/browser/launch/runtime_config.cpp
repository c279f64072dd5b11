#include "browser/launch/runtime_config.hpp"

#include "browser/launch/command_line.hpp"
#include "browser/launch/executable.hpp"
#include "core/json/value.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "platform/atomic_file.hpp"
#include "platform/owner_only.hpp"

namespace brindlecrest::browser::launch {
namespace fs = std::filesystem;
namespace json = core::json;

BrowserRuntimeConfig BrowserRuntimeConfig::from_launch_settings(const BrowserLaunchSettings& s) {
  BrowserRuntimeConfig c;
  c.profile_id = s.profile_id;
  c.user_data_dir = absolute_user_data_dir(s.user_data_dir);
  if (s.fingerprint && !core::trim_white_space(s.fingerprint->locale).empty()) c.locale = s.fingerprint->locale;
  c.proxy = s.proxy;
  c.fingerprint = s.fingerprint;
  c.window_size = s.window_size;
  c.extra_args = s.extra_args;
  return c;
}

namespace {

void add(json::Content& obj, std::string key, json::Content value) {
  obj.object_members().push_back(std::move(key), std::move(value));
}

json::Content strings(const std::vector<std::string>& items) {
  json::Content arr = json::Content::empty_array();
  for (const auto& s : items) arr.push_back(json::Content(s));
  return arr;
}

json::Content proxy_object(const ProxyConfig& p) {
  json::Content o = json::Content::empty_object();
  add(o, "scheme", json::Content(static_cast<std::int64_t>(p.scheme)));
  add(o, "host", p.host);
  add(o, "port", json::Content(static_cast<std::uint64_t>(p.port)));
  add(o, "username", p.username);
  add(o, "password", "");
  add(o, "ip_change_url", p.ip_change_url);
  add(o, "geo_country", p.geo_country);
  add(o, "geo_city", p.geo_city);
  add(o, "timezone_override", p.timezone_override);
  return o;
}

json::Content fingerprint_object(const FingerprintConfig& f) {
  json::Content o = json::Content::empty_object();
  add(o, "user_agent", f.user_agent);
  add(o, "os_platform", f.os_platform);
  add(o, "screen_width", json::Content(static_cast<std::uint64_t>(f.screen_width)));
  add(o, "screen_height", json::Content(static_cast<std::uint64_t>(f.screen_height)));
  add(o, "device_scale_factor", json::Content(static_cast<std::uint64_t>(f.device_scale_factor)));
  add(o, "hardware_concurrency", json::Content(static_cast<std::uint64_t>(f.hardware_concurrency)));
  add(o, "device_memory_gb", json::Content(static_cast<std::uint64_t>(f.device_memory_gb)));
  add(o, "webgl_vendor", f.webgl_vendor);
  add(o, "webgl_renderer", f.webgl_renderer);
  add(o, "audio_seed", f.audio_seed);
  add(o, "webrtc_policy", f.webrtc_policy);
  add(o, "timezone_id", f.timezone_id);
  add(o, "locale", f.locale);
  add(o, "languages", strings(f.languages));
  add(o, "do_not_track", json::Content(f.do_not_track));
  return o;
}

// The system's text, then " at path " and the path quoted with its backslashes doubled.
std::string at_path(const std::string& cause, const fs::path& path) {
  std::string quoted = "\"";
  for (char c : path.string()) {
    if (c == '\\' || c == '"') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return cause + " at path " + quoted;
}

}  // namespace

core::Result<std::string, BrowserError> BrowserRuntimeConfig::to_json() const {
  if (!core::is_valid_utf8(user_data_dir.native()))
    return core::Err(BrowserError::json("path contains invalid UTF-8 characters"));
  json::Content root = json::Content::empty_object();
  add(root, "schema_version", json::Content(static_cast<std::uint64_t>(schema_version)));
  add(root, "profile_id", profile_id);
  add(root, "user_data_dir", user_data_dir.string());
  if (locale) add(root, "locale", *locale);
  if (proxy) add(root, "proxy", proxy_object(*proxy));
  if (fingerprint) add(root, "fingerprint", fingerprint_object(*fingerprint));
  json::Content size = json::Content::empty_array();
  size.push_back(json::Content(static_cast<std::uint64_t>(window_size.width)));
  size.push_back(json::Content(static_cast<std::uint64_t>(window_size.height)));
  add(root, "window_size", std::move(size));
  add(root, "extra_args", strings(extra_args));
  std::string out;
  json::append_pretty(out, root);
  return out;
}

core::Result<void, BrowserError> write_runtime_config(const BrowserRuntimeConfig& config, const fs::path& target) {
  const fs::path parent = target.parent_path();
  if (parent.empty())
    return core::Err(BrowserError::launch("Invalid runtime config path without parent directory: " + target.string()));
  if (auto made = platform::create_owner_only_dirs(parent); !made) {
    return core::Err(BrowserError::launch("Failed to create runtime config directory '" + parent.string() +
                                          "': " + platform::os_error_text(made.error().io)));
  }
  ASSIGN_OR_RETURN(const std::string text, config.to_json());

  const fs::path dir = absolute_user_data_dir(parent);
  // In the profile's folder, which is its owner's alone, and naming the profile's proxy.
  auto written = platform::write_file_atomic(target, text, {.mode = 0600});
  if (written) return core::Ok;
  const platform::PlatformError& e = written.error();
  switch (e.step) {
    case platform::FileWriteStep::CreateTemp: {
      const std::string cause =
          e.io == std::errc::file_exists ? "too many temporary files exist" : platform::os_error_text(e.io);
      return core::Err(BrowserError::launch("Failed to create temporary runtime config file in '" + dir.string() +
                                            "': " + at_path(cause, e.path)));
    }
    case platform::FileWriteStep::Rename:
      return core::Err(BrowserError::launch("Failed to persist runtime config to '" + target.string() +
                                            "': failed to persist temporary file: " + platform::os_error_text(e.io)));
    case platform::FileWriteStep::SyncFolder: return core::Ok;  // best effort: the new file is in place
    default:
      return core::Err(BrowserError::launch("Failed to write runtime config payload: " +
                                            at_path(platform::os_error_text(e.io), e.path)));
  }
}

}  // namespace brindlecrest::browser::launch
