#include "browser/launch/runtime_config.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "browser/launch/command_line.hpp"
#include "browser/launch/executable.hpp"
#include "browser/launch/file_write.hpp"
#include "browser/launch/text_util.hpp"
#include "core/json/value.hpp"

namespace brindlecrest::browser::launch {
namespace fs = std::filesystem;
namespace json = core::json;

BrowserRuntimeConfig BrowserRuntimeConfig::from_launch_settings(const BrowserLaunchSettings& s) {
  BrowserRuntimeConfig c;
  c.profile_id = s.profile_id;
  c.user_data_dir = absolute_user_data_dir(s.user_data_dir);
  if (s.fingerprint && !trim_unicode(s.fingerprint->locale).empty()) c.locale = s.fingerprint->locale;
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

std::string errno_text(int err) {
  return std::error_code(err, std::system_category()).message() + " (os error " + std::to_string(err) + ")";
}

}  // namespace

core::Result<std::string, BrowserError> BrowserRuntimeConfig::to_json() const {
  if (!is_valid_utf8(user_data_dir.native()))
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

core::Result<void, BrowserError> write_runtime_config(const BrowserRuntimeConfig& config,
                                                      const fs::path& target) {
  const fs::path parent = target.parent_path();
  if (parent.empty())
    return core::Err(BrowserError::launch("Invalid runtime config path without parent directory: " +
                                          target.string()));
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec || !fs::is_directory(parent)) {
    if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
    return core::Err(BrowserError::launch("Failed to create runtime config directory '" + parent.string() +
                                          "': " + ec.message() + " (os error " + std::to_string(ec.value()) + ")"));
  }
  ASSIGN_OR_RETURN(const std::string text, config.to_json());

  const fs::path dir = absolute_user_data_dir(parent);
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
  fs::path tmp;
  int fd = -1;
  int last_errno = 0;
  for (int attempt = 0; attempt < 65536 && fd < 0; ++attempt) {
    std::string name = ".tmp";
    for (int i = 0; i < 6; ++i) name += kChars[pick(rng)];
    tmp = dir / name;
    fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      last_errno = errno;
      if (last_errno != EEXIST) break;
    }
  }
  if (fd < 0) {
    const std::string cause = last_errno == EEXIST ? "too many temporary files exist" : errno_text(last_errno);
    return core::Err(BrowserError::launch("Failed to create temporary runtime config file in '" +
                                          dir.string() + "': " + at_path(cause, tmp)));
  }
  std::error_code wec = write_all(fd, text);
  // Flushed before the rename so a crash never leaves an empty or partial file in place.
  if (!wec && ::fsync(fd) != 0) wec = {errno, std::system_category()};
  if (wec) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return core::Err(BrowserError::launch("Failed to write runtime config payload: " +
                                          at_path(wec.message() + " (os error " + std::to_string(wec.value()) + ")", tmp)));
  }
  ::close(fd);
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return core::Err(BrowserError::launch("Failed to persist runtime config to '" + target.string() +
                                          "': failed to persist temporary file: " + errno_text(err)));
  }
  sync_directory(dir);
  return core::Ok;
}

}  // namespace brindlecrest::browser::launch
