#pragma once

#include <string>
#include <string_view>

namespace brindlecrest::proto {

// Debug quoting: the text in double quotes with quotes, backslashes and control characters
// escaped the way identifiers print in diagnostics.
std::string debug_quote(std::string_view text);

}  // namespace brindlecrest::proto
