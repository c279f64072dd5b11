#pragma once

#include <string>
#include <string_view>

namespace brindlecrest::proto {

// Removes characters with the Unicode White_Space property from both ends. Invalid UTF-8 is
// never trimmed, so the result is always a view into `text`.
std::string_view trim_white_space(std::string_view text);

// True when nothing but Unicode White_Space remains of `text`.
inline bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

// ASCII-only lowercasing: A..Z become a..z, every other byte is kept.
std::string ascii_lower(std::string_view text);

// Debug quoting: the text in double quotes with quotes, backslashes and control characters
// escaped the way identifiers print in diagnostics.
std::string debug_quote(std::string_view text);

}  // namespace brindlecrest::proto
