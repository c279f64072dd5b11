#pragma once

// What the desktop shows of the tool server: how an assistant starts it (the executable beside
// the running desktop and the data folder, both absolute, so that a pasted configuration works
// from any folder), the user's on/off switch, the server's lists, and a handshake test that
// starts the shown command as an assistant would.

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

// How an assistant starts the server: its executable and the data folder it serves, both
// absolute (the folder as the desktop was given it, made absolute against the working folder).
struct McpLaunch {
  std::filesystem::path executable;
  std::filesystem::path data_dir;

  static McpLaunch of(std::filesystem::path executable, const std::filesystem::path& data_dir);
};

// The tool server's executable beside the running program (installed ones sit side by side),
// else this build's; the one beside the program when neither exists.
std::filesystem::path mcp_executable();

// The assistant's client configuration: {"mcpServers": {"brindlecrest": {args, command, env}}}.
std::string mcp_client_config_json(const McpLaunch& launch);
// A console line that starts the server with the data directory set, quoted for the platform's
// shell so that any folder name is passed as it is.
std::string mcp_command_snippet(const McpLaunch& launch);

// Blocking: reads the switch from the store.
core::Result<dto::McpServerStatusDto, storage::StorageError> mcp_status(const storage::Database& db,
                                                                         const McpLaunch& launch);
// Blocking: stores the switch, then reads the status back.
core::Result<dto::McpServerStatusDto, storage::StorageError> set_mcp_enabled(const storage::Database& db,
                                                                              const McpLaunch& launch, bool enabled);
dto::McpCapabilitiesDto mcp_capabilities();

// Starts the shown command as an assistant would, with nothing on its command line and the
// data folder in its environment, does the handshake (initialize, initialized, ping) within
// `limit`, and ends it. A failure says which step failed and why, with the last line the server
// wrote to its standard error.
boost::asio::awaitable<dto::McpPingResultDto> mcp_ping(McpLaunch launch,
                                                       std::chrono::milliseconds limit = std::chrono::seconds(15));

// The tool server's switch and handshake for the data folder the desktop runs on.
class McpControl {
 public:
  McpControl(storage::Database db, std::filesystem::path data_dir, std::filesystem::path executable = mcp_executable())
      : db_(std::move(db)), launch_(McpLaunch::of(std::move(executable), data_dir)) {}

  core::Result<dto::McpServerStatusDto, storage::StorageError> status() const { return mcp_status(db_, launch_); }
  core::Result<dto::McpServerStatusDto, storage::StorageError> set_enabled(bool enabled) const {
    return set_mcp_enabled(db_, launch_, enabled);
  }
  boost::asio::awaitable<dto::McpPingResultDto> ping() const { return mcp_ping(launch_); }

 private:
  storage::Database db_;
  McpLaunch launch_;
};

}  // namespace brindlecrest::desktop::services
