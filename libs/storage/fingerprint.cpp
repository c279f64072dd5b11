#include "storage/fingerprint.hpp"

#include <array>

#include <fmt/format.h>

#include "storage/stored_json.hpp"

namespace brindlecrest::storage {

namespace {

constexpr std::array<std::string_view, 15> kKeys = {
    "user_agent",    "os_platform",  "screen_width", "screen_height", "device_scale_factor",
    "hardware_concurrency", "device_memory_gb", "webgl_vendor", "webgl_renderer", "audio_seed",
    "webrtc_policy", "timezone_id",  "locale",       "languages",     "do_not_track"};

core::Result<FingerprintConfig, std::string> from_values(const std::array<const json::Content*, 15>& v) {
  FingerprintConfig f;
  f.user_agent = TRY(json::as_string(*v[0]));
  f.os_platform = TRY(json::as_string(*v[1]));
  f.screen_width = TRY(json::as_u32(*v[2]));
  f.screen_height = TRY(json::as_u32(*v[3]));
  f.device_scale_factor = TRY(json::as_u32(*v[4]));
  f.hardware_concurrency = TRY(json::as_u32(*v[5]));
  f.device_memory_gb = TRY(json::as_u32(*v[6]));
  f.webgl_vendor = TRY(json::as_string(*v[7]));
  f.webgl_renderer = TRY(json::as_string(*v[8]));
  f.audio_seed = TRY(json::as_string(*v[9]));
  f.webrtc_policy = TRY(json::as_string(*v[10]));
  f.timezone_id = TRY(json::as_string(*v[11]));
  f.locale = TRY(json::as_string(*v[12]));
  f.languages = TRY(json::as_string_list(*v[13]));
  f.do_not_track = TRY(json::as_bool(*v[14]));
  return f;
}

}  // namespace

FingerprintConfig FingerprintConfig::unreadable() {
  FingerprintConfig f;
  f.timezone_id = std::string(UNREADABLE_FINGERPRINT_MARKER);
  return f;
}

core::Result<std::optional<FingerprintConfig>, std::string> FingerprintConfig::deserialize(std::string_view text) {
  auto v = TRY(json::parse(text));
  if (v.is_null()) return std::optional<FingerprintConfig>();
  std::array<const json::Content*, 15> values{};
  if (v.is_object()) {
    auto found = TRY(json::fields(v, kKeys));
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      if (!found[i]) return core::Err(json::missing_field(kKeys[i]));
      values[i] = found[i];
    }
  } else if (v.is_array()) {
    const auto& items = v.array_items();
    if (items.size() != kKeys.size())
      return core::Err(fmt::format("invalid length {}, expected struct FingerprintConfig with 15 elements",
                                   items.size()));
    for (std::size_t i = 0; i < kKeys.size(); ++i) values[i] = &items[i];
  } else {
    return core::Err(json::invalid_type(v, "struct FingerprintConfig"));
  }
  return std::optional<FingerprintConfig>(TRY(from_values(values)));
}

std::string FingerprintConfig::serialize_text() const {
  // Written by hand: the stored form keeps the field order, which a JSON value would sort.
  std::string out;
  out.reserve(512);
  auto text = [&](std::string_view key, const std::string& value) {
    out += out.empty() ? "{" : ",";
    json::write_string(out, key);
    out += ':';
    json::write_string(out, value);
  };
  auto number = [&](std::string_view key, std::uint32_t value) {
    out += ',';
    json::write_string(out, key);
    out += ':';
    core::json::append_u64(out, value);
  };
  text("user_agent", user_agent);
  text("os_platform", os_platform);
  number("screen_width", screen_width);
  number("screen_height", screen_height);
  number("device_scale_factor", device_scale_factor);
  number("hardware_concurrency", hardware_concurrency);
  number("device_memory_gb", device_memory_gb);
  text("webgl_vendor", webgl_vendor);
  text("webgl_renderer", webgl_renderer);
  text("audio_seed", audio_seed);
  text("webrtc_policy", webrtc_policy);
  text("timezone_id", timezone_id);
  text("locale", locale);
  out += ",\"languages\":";
  json::write_string_list(out, languages);
  out += do_not_track ? ",\"do_not_track\":true}" : ",\"do_not_track\":false}";
  return out;
}

core::json::Value FingerprintConfig::serialize() const {
  core::json::Value::Array langs;
  langs.reserve(languages.size());
  for (const auto& l : languages) langs.emplace_back(l);
  return core::json::Value::object({{"user_agent", user_agent},
                                    {"os_platform", os_platform},
                                    {"screen_width", std::uint64_t{screen_width}},
                                    {"screen_height", std::uint64_t{screen_height}},
                                    {"device_scale_factor", std::uint64_t{device_scale_factor}},
                                    {"hardware_concurrency", std::uint64_t{hardware_concurrency}},
                                    {"device_memory_gb", std::uint64_t{device_memory_gb}},
                                    {"webgl_vendor", webgl_vendor},
                                    {"webgl_renderer", webgl_renderer},
                                    {"audio_seed", audio_seed},
                                    {"webrtc_policy", webrtc_policy},
                                    {"timezone_id", timezone_id},
                                    {"locale", locale},
                                    {"languages", core::json::Value(std::move(langs))},
                                    {"do_not_track", do_not_track}});
}

}  // namespace brindlecrest::storage
