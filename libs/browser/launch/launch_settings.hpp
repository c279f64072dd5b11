#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "browser/launch/fingerprint_config.hpp"
#include "browser/proxy/proxy_config.hpp"
#include "browser/proxy/relay.hpp"

namespace brindlecrest::browser::launch {

using proxy::ProxyConfig;
using proxy::SocketAddress;

struct WindowSize {
  std::uint32_t width = 1280;
  std::uint32_t height = 800;
  friend bool operator==(const WindowSize&, const WindowSize&) = default;
};

// The request for one launch, filled by the process manager.
struct BrowserLaunchSettings {
  std::string profile_id;
  std::filesystem::path user_data_dir;
  std::vector<std::string> extra_args;
  std::optional<std::filesystem::path> executable_path;
  std::optional<ProxyConfig> proxy;
  std::optional<FingerprintConfig> fingerprint;
  WindowSize window_size;
  std::uint16_t debug_port = 0;
  bool headless = false;
};

// The local relay started for one launch, on the shared runtime; its owner stops it (with a
// deadline) when the browser closes. Dropping it stops it without waiting.
struct LaunchRelay {
  std::unique_ptr<proxy::ProxyRelay> relay;
  SocketAddress address;
};

}  // namespace brindlecrest::browser::launch
