#pragma once

// The tool server's status, capabilities and handshake test as the desktop shows them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "core/json/value.hpp"

namespace brindlecrest::desktop::dto {

struct McpToolDto {
  std::string name;
  std::string description;
  std::string input_schema_json;
  // An entry without a string "name" gives none.
  static std::optional<McpToolDto> from_tool_entry(const core::json::Value& entry);
  friend bool operator==(const McpToolDto&, const McpToolDto&) = default;
};

struct McpResourceDto {
  std::string uri;
  std::string name;
  std::string description;
  std::string mime_type;
  // "uri", or only when it is absent "uriTemplate"; an entry whose taken value is not a
  // string gives none.
  static std::optional<McpResourceDto> from_resource_entry(const core::json::Value& entry);
  friend bool operator==(const McpResourceDto&, const McpResourceDto&) = default;
};

struct McpPromptDto {
  std::string name;
  std::string description;
  std::string arguments_json;
  static std::optional<McpPromptDto> from_prompt_entry(const core::json::Value& entry);
  friend bool operator==(const McpPromptDto&, const McpPromptDto&) = default;
};

struct McpCapabilitiesDto {
  std::vector<McpToolDto> tools;
  std::vector<McpResourceDto> resources;
  std::vector<McpPromptDto> prompts;

  // The server's own lists, keeping the entries that convert, in their order.
  static McpCapabilitiesDto from_lists(const std::vector<core::json::Value>& tools,
                                       const std::vector<core::json::Value>& resources,
                                       const std::vector<core::json::Value>& prompts);
};

struct McpPingResultDto {
  bool success = false;
  std::uint64_t latency_ms = 0;
  std::string message;
};

// "Enabled", not "Running": the desktop starts no server; outside assistants start it over stdio.
enum class McpServerState : std::uint8_t { Enabled, Disabled };
enum class McpTransport : std::uint8_t { Stdio };

struct McpServerStatusDto {
  McpServerState status = McpServerState::Disabled;
  bool is_enabled = false;
  std::string server_name;
  std::string server_version;
  std::string protocol_version;
  McpTransport transport = McpTransport::Stdio;
  std::string binary_name;
  std::string command_snippet;
  std::string client_config_json;
  std::string data_dir;
  std::uint64_t tool_count = 0;
  std::uint64_t resource_count = 0;
  std::uint64_t prompt_count = 0;
};

}  // namespace brindlecrest::desktop::dto

namespace brindlecrest::core::json {

template <>
struct Record<desktop::dto::McpToolDto> {
  using R = desktop::dto::McpToolDto;
  static constexpr std::string_view name = "McpToolDto";
  static constexpr auto fields = std::tuple{field("name", &R::name), field("description", &R::description),
                                            field("input_schema_json", &R::input_schema_json)};
};

template <>
struct Record<desktop::dto::McpResourceDto> {
  using R = desktop::dto::McpResourceDto;
  static constexpr std::string_view name = "McpResourceDto";
  static constexpr auto fields = std::tuple{field("uri", &R::uri), field("name", &R::name),
                                            field("description", &R::description), field("mime_type", &R::mime_type)};
};

template <>
struct Record<desktop::dto::McpPromptDto> {
  using R = desktop::dto::McpPromptDto;
  static constexpr std::string_view name = "McpPromptDto";
  static constexpr auto fields = std::tuple{field("name", &R::name), field("description", &R::description),
                                            field("arguments_json", &R::arguments_json)};
};

template <>
struct Record<desktop::dto::McpCapabilitiesDto> {
  using R = desktop::dto::McpCapabilitiesDto;
  static constexpr std::string_view name = "McpCapabilitiesDto";
  static constexpr auto fields =
      std::tuple{field("tools", &R::tools), field("resources", &R::resources), field("prompts", &R::prompts)};
};

template <>
struct Record<desktop::dto::McpPingResultDto> {
  using R = desktop::dto::McpPingResultDto;
  static constexpr std::string_view name = "McpPingResultDto";
  static constexpr auto fields =
      std::tuple{field("success", &R::success), field("latency_ms", &R::latency_ms), field("message", &R::message)};
};

template <>
struct Enum<desktop::dto::McpServerState> {
  using E = desktop::dto::McpServerState;
  static constexpr std::string_view name = "McpServerState";
  static constexpr std::array names = {json::name(E::Enabled, "Enabled"), json::name(E::Disabled, "Disabled")};
};

template <>
struct Enum<desktop::dto::McpTransport> {
  using E = desktop::dto::McpTransport;
  static constexpr std::string_view name = "McpTransport";
  static constexpr std::array names = {json::name(E::Stdio, "stdio")};
};

template <>
struct Record<desktop::dto::McpServerStatusDto> {
  using R = desktop::dto::McpServerStatusDto;
  static constexpr std::string_view name = "McpServerStatusDto";
  static constexpr auto fields = std::tuple{
      field("status", &R::status),
      field("is_enabled", &R::is_enabled),
      field("server_name", &R::server_name),
      field("server_version", &R::server_version),
      field("protocol_version", &R::protocol_version),
      field("transport", &R::transport),
      field("binary_name", &R::binary_name),
      field("command_snippet", &R::command_snippet),
      field("client_config_json", &R::client_config_json),
      field("data_dir", &R::data_dir),
      field("tool_count", &R::tool_count),
      field("resource_count", &R::resource_count),
      field("prompt_count", &R::prompt_count),
  };
};

}  // namespace brindlecrest::core::json
