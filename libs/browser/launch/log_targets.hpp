#pragma once

#include <string_view>

namespace brindlecrest::browser::launch {

inline constexpr std::string_view kLauncherTarget = "brindlecrest_browser::launcher";

}  // namespace brindlecrest::browser::launch
