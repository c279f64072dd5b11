#pragma once

// What a session offers the model: the system prompt and the tool definitions.

#include <string>
#include <string_view>
#include <vector>

#include "app/llm/chat.hpp"

namespace brindlecrest::app::agent::session {

bool is_vietnamese(std::string_view language);
std::string system_prompt(std::string_view language, bool browser_attached, std::string_view nonce);
llm::ToolDefinition tool_definition(std::string name, std::string description, core::json::Value properties);
// The six data tools, then the seven page tools when a browser is attached.
std::vector<llm::ToolDefinition> agent_tools(bool browser_attached);
// The names of all 13 tools, for the injection detector.
const std::vector<std::string_view>& all_tool_names();
bool is_page_tool(std::string_view name);
// A fresh nonce of 16 lower-case hex digits.
std::string new_nonce();

}  // namespace brindlecrest::app::agent::session
