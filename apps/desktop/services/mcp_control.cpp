#include "desktop/services/mcp_control.hpp"

#include "core/json/value.hpp"
#include "mcp/catalogue.hpp"
#include "mcp/prompts.hpp"
#include "mcp/protocol.hpp"
#include "mcp/resources.hpp"
#include "mcp/server.hpp"
#include "platform/app_paths.hpp"
#include "storage/settings_repo.hpp"

namespace brindlecrest::desktop::services {

namespace json = core::json;

namespace {

std::string lossy(const std::filesystem::path& p) {
  // Invalid UTF-8 becomes U+FFFD: the compact writer replaces it, and reading back gives the text.
  auto parsed = json::parse(json::write_compact(json::Value(p.string())));
  return parsed && parsed->is_string() ? parsed->string() : std::string();
}

dto::McpServerStatusDto status_record(bool enabled, const std::filesystem::path& data_dir) {
  const std::string dir = lossy(data_dir);
  const auto caps = mcp_capabilities();
  dto::McpServerStatusDto out;
  // The desktop runs no server: the switch is all it can report ("Enabled"), not that one runs.
  out.status = enabled ? dto::McpServerState::Enabled : dto::McpServerState::Disabled;
  out.is_enabled = enabled;
  out.server_name = std::string(mcp::kServerName);
  out.server_version = std::string(mcp::kServerVersion);
  out.protocol_version = std::string(mcp::kProtocolVersion);
  out.transport = dto::McpTransport::Stdio;
  out.binary_name = std::string(kMcpBinaryName);
  out.command_snippet = mcp_command_snippet(dir);
  out.client_config_json = mcp_client_config_json(dir);
  out.data_dir = dir;
  out.tool_count = caps.tools.size();
  out.resource_count = caps.resources.size();
  out.prompt_count = caps.prompts.size();
  return out;
}

}  // namespace

bool mcp_enabled_from(const std::optional<std::string>& stored) { return !(stored && *stored == "false"); }

std::string mcp_client_config_json(std::string_view data_dir) {
  json::Value entry = json::Value::object(
      {{"args", json::Value::empty_array()},
       {"command", kMcpBinaryName},
       {"env", json::Value::object({{platform::kDataDirEnv, data_dir}})}});
  return json::write_pretty(json::Value::object({{"mcpServers", json::Value::object({{"brindlecrest", entry}})}}));
}

std::string mcp_command_snippet(std::string_view data_dir) {
#ifdef _WIN32
  return "set " + std::string(platform::kDataDirEnv) + "=\"" + std::string(data_dir) + "\" && " +
         std::string(kMcpBinaryName);
#else
  std::string quoted = "'";
  for (char c : data_dir) {
    if (c == '\'') quoted += "'\\''";
    else quoted += c;
  }
  quoted += "'";
  return std::string(platform::kDataDirEnv) + "=" + quoted + " " + std::string(kMcpBinaryName);
#endif
}

core::Result<dto::McpServerStatusDto, storage::StorageError> mcp_status(const storage::Database& db,
                                                                         const std::filesystem::path& data_dir) {
  auto stored = storage::SettingsRepository(db).get_app_setting(kMcpEnabledKey);
  if (!stored) return core::Err(stored.error());
  return status_record(mcp_enabled_from(*stored), data_dir);
}

core::Result<dto::McpServerStatusDto, storage::StorageError> set_mcp_enabled(const storage::Database& db,
                                                                              const std::filesystem::path& data_dir,
                                                                              bool enabled) {
  if (auto put = storage::SettingsRepository(db).put_app_setting(kMcpEnabledKey, enabled ? "true" : "false"); !put)
    return core::Err(put.error());
  return mcp_status(db, data_dir);
}

dto::McpCapabilitiesDto mcp_capabilities() {
  return dto::McpCapabilitiesDto::from_lists(mcp::tools::list_tools(), mcp::resources::list_resource_templates(),
                                             mcp::server::list_prompts());
}

boost::asio::awaitable<dto::McpPingResultDto> mcp_ping(std::filesystem::path data_dir) {
  const auto start = std::chrono::steady_clock::now();
  json::Value request = json::Value::object({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}});
  auto aw = mcp::server::handle_request(std::move(request), std::move(data_dir));
  auto answer = co_await std::move(aw);
  dto::McpPingResultDto out;
  out.latency_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  if (!answer) {
    out.message = "No response received from MCP handler";
  } else if (answer->contains("result")) {
    out.success = true;
    out.message = "Brindlecrest MCP server handshake verified in " + std::to_string(out.latency_ms) + "ms";
  } else {
    const auto msg = (*answer)["error"].get_string("message");
    out.message = "MCP error response: " + (msg ? std::string(*msg) : std::string("Unknown MCP error"));
  }
  co_return out;
}

}  // namespace brindlecrest::desktop::services
