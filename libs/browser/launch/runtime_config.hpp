#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "browser/browser_error.hpp"
#include "browser/launch/launch_settings.hpp"
#include "core/result.hpp"

namespace brindlecrest::browser::launch {


// The per-launch file that a browser build can read for the profile's identity and proxy.
struct BrowserRuntimeConfig {
  std::uint32_t schema_version = 1;
  std::string profile_id;
  std::filesystem::path user_data_dir;
  std::optional<std::string> locale;
  std::optional<ProxyConfig> proxy;
  std::optional<FingerprintConfig> fingerprint;
  WindowSize window_size;
  std::vector<std::string> extra_args;

  static BrowserRuntimeConfig from_launch_settings(const BrowserLaunchSettings& settings);
  // The pretty-printed text, or the Json error for a directory that is not UTF-8. The proxy
  // password is never written: the profile folder is snapshotted, and the relay holds it.
  core::Result<std::string, BrowserError> to_json() const;
};

// Replaces `target` through a flushed temporary file in its folder; on any failure no
// temporary file is left behind and the old file stays.
core::Result<void, BrowserError> write_runtime_config(const BrowserRuntimeConfig& config,
                                                      const std::filesystem::path& target);

}  // namespace brindlecrest::browser::launch
