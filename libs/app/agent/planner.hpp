#pragma once

// What the workflow planner shows a model and how it reads the answer: the system prompt, the
// two tools (submit a plan, or ask the user one question) and the readers of their arguments.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/agent/plan_records.hpp"
#include "app/llm/chat.hpp"
#include "core/json/value.hpp"

namespace brindlecrest::app::agent {

namespace plan {

inline constexpr std::string_view kSubmitPlanTool = "submit_workflow_plan";
inline constexpr std::string_view kAskUserTool = "ask_user";

// `nonce` is the one the current page's block is marked with; `page_given` tells whether that
// block is part of the request.
std::string planner_prompt(std::string_view nonce, bool page_given);
// submit_workflow_plan, then ask_user.
std::vector<llm::ToolDefinition> planner_tools();
// The argument schema of a plan, built fresh.
core::json::Value plan_schema();

}  // namespace plan

namespace draft {

core::Result<RawWorkflowPlan, core::json::JsonError> read_plan_arguments(std::string_view arguments);
llm::LlmResult<AskArgs> read_ask_arguments(const llm::ToolCall& call);
std::optional<llm::ToolCall> first_tool_call(const std::vector<llm::ToolCall>& calls);

}  // namespace draft

}  // namespace brindlecrest::app::agent
