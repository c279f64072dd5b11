#pragma once

// Element targets an assistant passes in: checked on the live page of a running profile, or
// repaired by promoting a resilient candidate.

#include <filesystem>

#include <boost/asio/awaitable.hpp>

#include "core/json/value.hpp"
#include "mcp/tool_outcome.hpp"
#include "proto/target.hpp"

namespace brindlecrest::mcp::tools {

// A TargetDefinition, else a selector triple turned into one.
core::Result<proto::TargetDefinition, ToolFailure> target_from_argument(const core::json::Value& value);

ToolOutcome target_repair(const core::json::Object& args);
boost::asio::awaitable<ToolOutcome> target_validate(core::json::Value arguments, std::filesystem::path data_dir);

}  // namespace brindlecrest::mcp::tools
