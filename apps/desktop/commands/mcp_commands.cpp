// The commands of this family are declared here with their arguments and replies; those
// whose service is not part of this build yet answer that they are not available.

#include "desktop/commands/mcp_commands.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "desktop/dto/mcp_records.hpp"

namespace brindlecrest::desktop::commands {

namespace {

namespace dto = desktop::dto;

struct GetMcpServerStatus {
  static constexpr std::string_view name = "get_mcp_server_status";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = dto::McpServerStatusDto;
};

struct SetMcpServerEnabled {
  static constexpr std::string_view name = "set_mcp_server_enabled";
  static constexpr std::array<std::string_view, 1> keys = {"enabled"};
  using Args = std::tuple<bool>;
  using Reply = dto::McpServerStatusDto;
};

struct GetMcpCapabilities {
  static constexpr std::string_view name = "get_mcp_capabilities";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = dto::McpCapabilitiesDto;
};

struct TestMcpPing {
  static constexpr std::string_view name = "test_mcp_ping";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = dto::McpPingResultDto;
};

}  // namespace

constexpr ipc::CommandEntry kGetMcpServerStatus = ipc::command_entry<GetMcpServerStatus>();
constexpr ipc::CommandEntry kSetMcpServerEnabled = ipc::command_entry<SetMcpServerEnabled>();
constexpr ipc::CommandEntry kGetMcpCapabilities = ipc::command_entry<GetMcpCapabilities>();
constexpr ipc::CommandEntry kTestMcpPing = ipc::command_entry<TestMcpPing>();

}  // namespace brindlecrest::desktop::commands
