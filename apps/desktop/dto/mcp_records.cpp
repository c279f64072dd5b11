#include "desktop/dto/mcp_records.hpp"

namespace brindlecrest::desktop::dto {

namespace {

std::string string_or(const core::json::Value& entry, std::string_view key, std::string_view fallback) {
  auto s = entry.get_string(key);
  return std::string(s ? *s : fallback);
}

// The member as compact JSON text, any value (null included); `absent` when it is missing.
std::string json_or(const core::json::Value& entry, std::string_view key, std::string_view absent) {
  const core::json::Value* v = entry.find(key);
  return v ? core::json::write_compact(*v) : std::string(absent);
}

template <class T>
void keep(std::vector<T>& out, std::optional<T> item) {
  if (item) out.push_back(std::move(*item));
}

}  // namespace

std::optional<McpToolDto> McpToolDto::from_tool_entry(const core::json::Value& entry) {
  auto name = entry.get_string("name");
  if (!name) return std::nullopt;
  return McpToolDto{std::string(*name), string_or(entry, "description", ""), json_or(entry, "inputSchema", "{}")};
}

std::optional<McpPromptDto> McpPromptDto::from_prompt_entry(const core::json::Value& entry) {
  auto name = entry.get_string("name");
  if (!name) return std::nullopt;
  return McpPromptDto{std::string(*name), string_or(entry, "description", ""), json_or(entry, "arguments", "[]")};
}

std::optional<McpResourceDto> McpResourceDto::from_resource_entry(const core::json::Value& entry) {
  const core::json::Value* uri = entry.find("uri");
  if (!uri) uri = entry.find("uriTemplate");
  if (!uri || !uri->is_string()) return std::nullopt;
  return McpResourceDto{uri->string(), string_or(entry, "name", ""), string_or(entry, "description", ""),
                        string_or(entry, "mimeType", "application/json")};
}

McpCapabilitiesDto McpCapabilitiesDto::from_lists(const std::vector<core::json::Value>& tools,
                                                  const std::vector<core::json::Value>& resources,
                                                  const std::vector<core::json::Value>& prompts) {
  McpCapabilitiesDto out;
  for (const auto& t : tools) keep(out.tools, McpToolDto::from_tool_entry(t));
  for (const auto& r : resources) keep(out.resources, McpResourceDto::from_resource_entry(r));
  for (const auto& p : prompts) keep(out.prompts, McpPromptDto::from_prompt_entry(p));
  return out;
}

}  // namespace brindlecrest::desktop::dto
