#pragma once

#include <string>
#include <string_view>

namespace brindlecrest::browser::launch {

// Trims Unicode white space (UTF-8) at both ends.
std::string_view trim_unicode(std::string_view text);
std::string ascii_lower(std::string_view text);
bool contains(std::string_view text, std::string_view needle);

}  // namespace brindlecrest::browser::launch
