#pragma once

#include <string_view>

namespace brindlecrest::platform {

// Warnings of this layer, with the module path as target.
void log_warning(std::string_view target, std::string_view message);

}  // namespace brindlecrest::platform
