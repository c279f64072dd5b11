#pragma once

#include <string_view>

namespace brindlecrest::browser::launch {

inline constexpr std::string_view kLauncherTarget = "brindlecrest_browser::launcher";
inline constexpr std::string_view kRegistryTarget = "brindlecrest_desktop::browser_registry";

}  // namespace brindlecrest::browser::launch
