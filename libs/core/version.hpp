#pragma once

#include <string_view>

namespace brindlecrest::core {

inline constexpr std::string_view kProductName = "Brindlecrest";
inline constexpr std::string_view kVersion = "0.1.0";

}  // namespace brindlecrest::core
