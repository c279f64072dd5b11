#pragma once

// What the desktop shows of the tool server: how an assistant starts it, the user's on/off
// switch, the server's lists and an in-process handshake. The desktop never starts the server.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"
#include "desktop/dto/mcp_records.hpp"
#include "storage/database.hpp"
#include "storage/error.hpp"

namespace brindlecrest::desktop::services {

inline constexpr std::string_view kMcpEnabledKey = "mcp_server_enabled";

#ifdef _WIN32
inline constexpr std::string_view kMcpBinaryName = "brindlecrest-mcp.exe";
#else
inline constexpr std::string_view kMcpBinaryName = "brindlecrest-mcp";
#endif

// Enabled unless the stored value is exactly "false".
bool mcp_enabled_from(const std::optional<std::string>& stored);
// The assistant's client configuration: {"mcpServers": {"brindlecrest": {args, command, env}}}.
std::string mcp_client_config_json(std::string_view data_dir);
// A console line that starts the server with the data directory set, quoted for the platform's
// shell so that any folder name is passed as it is.
std::string mcp_command_snippet(std::string_view data_dir);

// Blocking: reads the switch from the store.
core::Result<dto::McpServerStatusDto, storage::StorageError> mcp_status(const storage::Database& db,
                                                                         const std::filesystem::path& data_dir);
// Blocking: stores the switch, then reads the status back.
core::Result<dto::McpServerStatusDto, storage::StorageError> set_mcp_enabled(const storage::Database& db,
                                                                              const std::filesystem::path& data_dir,
                                                                              bool enabled);
dto::McpCapabilitiesDto mcp_capabilities();

// One "ping" through the request handler in this process.
boost::asio::awaitable<dto::McpPingResultDto> mcp_ping(std::filesystem::path data_dir);

// The tool server's switch and handshake for the data folder the desktop runs on.
class McpControl {
 public:
  McpControl(storage::Database db, std::filesystem::path data_dir)
      : db_(std::move(db)), data_dir_(std::move(data_dir)) {}

  core::Result<dto::McpServerStatusDto, storage::StorageError> status() const { return mcp_status(db_, data_dir_); }
  core::Result<dto::McpServerStatusDto, storage::StorageError> set_enabled(bool enabled) const {
    return set_mcp_enabled(db_, data_dir_, enabled);
  }
  boost::asio::awaitable<dto::McpPingResultDto> ping() const { return mcp_ping(data_dir_); }

 private:
  storage::Database db_;
  std::filesystem::path data_dir_;
};

}  // namespace brindlecrest::desktop::services
