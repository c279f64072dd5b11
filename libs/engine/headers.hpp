#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brindlecrest::engine {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The first header of that name, compared without letter case; none when absent.
const std::string* find_header(const HeaderList& headers, std::string_view name);

}  // namespace brindlecrest::engine
