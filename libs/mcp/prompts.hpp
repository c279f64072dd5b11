#pragma once

// The three ready-made instructions an assistant can fetch.

#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/result.hpp"

namespace brindlecrest::mcp::server {

struct PromptError {
  std::string text;
  const std::string& display() const { return text; }
};

std::vector<core::json::Value> list_prompts();
// The filled prompt; an unknown name fails with "Unknown prompt: <name>".
core::Result<core::json::Value, PromptError> get_prompt(std::string_view name, const core::json::Value& arguments);

}  // namespace brindlecrest::mcp::server
