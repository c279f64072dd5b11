#pragma once

// The tools whose work blocks (store, files, pure computations), run one call per blocking job.

#include <filesystem>
#include <string>

#include "core/json/value.hpp"
#include "mcp/tool_outcome.hpp"

namespace brindlecrest::mcp::tools {

// Checks the arguments, opens the store, selects the tool by its exact name. Blocking.
ToolOutcome call_tool_blocking(const std::string& name, const core::json::Value& arguments,
                               const std::filesystem::path& data_dir);

}  // namespace brindlecrest::mcp::tools
