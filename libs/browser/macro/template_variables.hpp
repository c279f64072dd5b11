#pragma once

// Template variables of macro steps: "{{name}}" placeholders (white space inside the braces
// allowed) filled from a map the caller builds for the profile the macro runs on.

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace brindlecrest::browser::macro {

using TemplateVariables = std::map<std::string, std::string, std::less<>>;

inline constexpr std::string_view kPlaceholderPattern = R"(\{\{\s*([^{}]+?)\s*\}\})";

// One pass, left to right: each placeholder whose trimmed name, or failing that whose whole
// text, is a variable becomes its value; any other stays as written. Values are not expanded
// again.
std::string interpolate_variables(std::string_view text, const TemplateVariables& variables);

}  // namespace brindlecrest::browser::macro
