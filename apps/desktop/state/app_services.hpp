#pragma once

// The services the commands call, built once by the state from its parts and wired to them.
// A command takes the ones it uses from here; the state's parts stay its own.

#include <memory>

#include "desktop/services/cluster.hpp"
#include "desktop/services/mcp_control.hpp"
#include "desktop/services/system.hpp"
#include "desktop/telemetry/telemetry.hpp"
#include "platform/app_paths.hpp"

namespace brindlecrest::desktop {

struct AppServices {
  // The data folder's layout.
  platform::AppPaths paths{""};
  std::shared_ptr<const services::SystemService> system;
  std::shared_ptr<telemetry::Telemetry> telemetry;
  std::shared_ptr<const services::ClusterService> cluster;
  std::shared_ptr<const services::McpControl> mcp;
};

}  // namespace brindlecrest::desktop
