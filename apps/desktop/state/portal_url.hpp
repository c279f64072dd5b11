#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brindlecrest::desktop {

inline constexpr std::string_view kPortalUrlEnv = "BRINDLECREST_PORTAL_URL";
inline constexpr std::string_view kDefaultPortalUrl = "https://portal.brindlecrest.app";

// The portal address to use: the environment's value when it is https, or http to this machine
// (a local test portal); otherwise the built-in address and the reason the value was refused,
// so that sign-in codes and tokens never travel in the clear to another host.
struct PortalUrl {
  std::string url;
  std::optional<std::string> refused;  // why the environment's value was not used
};
PortalUrl resolve_portal_url(std::optional<std::string_view> env_value);

}  // namespace brindlecrest::desktop
