#pragma once

// The tools offered to outside assistants: name, description and argument schema of each.

#include <vector>

#include "core/json/value.hpp"

namespace brindlecrest::mcp::tools {

// The 23 tool objects, in the order assistants see them. Pure: two calls give equal lists.
std::vector<core::json::Value> list_tools();

}  // namespace brindlecrest::mcp::tools
