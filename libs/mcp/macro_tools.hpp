#pragma once

// The tools on macro sequences an assistant passes in, and the macro files of the data folder.
// Blocking (files).

#include <filesystem>

#include "core/json/value.hpp"
#include "mcp/tool_outcome.hpp"

namespace brindlecrest::mcp::tools {

ToolOutcome macro_audit(const core::json::Object& args);
ToolOutcome macro_normalize(const core::json::Object& args);
ToolOutcome macro_to_workflow(const core::json::Object& args);
ToolOutcome macro_save(const core::json::Object& args, const std::filesystem::path& data_dir);

// The macro:// document of the file `<macros>/<id>.json`: available, error, corrupted or loaded.
core::json::Value macro_document(const std::filesystem::path& data_dir, const std::string& id);

}  // namespace brindlecrest::mcp::tools
