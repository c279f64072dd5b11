#pragma once

#include <string>
#include <string_view>

namespace brindlecrest::storage {

// Trims Unicode white space (the White_Space property) from both ends of UTF-8 text.
std::string_view trim_unicode(std::string_view s);
// A-Z to a-z; every other byte unchanged.
std::string ascii_lower(std::string_view s);

}  // namespace brindlecrest::storage
