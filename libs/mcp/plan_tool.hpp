#pragma once

// A workflow built from a flat list of simple steps: a start node, one node per step, a chain.

#include "core/json/value.hpp"
#include "mcp/tool_outcome.hpp"

namespace brindlecrest::mcp::tools {

// The node kind (as the workflow's JSON form writes it) of one step.
core::json::Value plan_step(const core::json::Value& step);
ToolOutcome workflow_plan(const core::json::Object& args);

}  // namespace brindlecrest::mcp::tools
