// The desktop's view of the tool server: status and switch (blocking store reads), the lists,
// and the in-process handshake test.

#include "desktop/commands/mcp_commands.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "desktop/dto/mcp_records.hpp"
#include "desktop/ipc/error_map.hpp"
#include "desktop/services/system/mcp_control.hpp"
#include "desktop/commands/state_services.hpp"

namespace brindlecrest::desktop::commands {

namespace {

namespace dto = desktop::dto;
namespace services = desktop::services;

ipc::CommandResult<dto::McpServerStatusDto> status_reply(
    core::Result<dto::McpServerStatusDto, storage::StorageError> r) {
  if (!r) return core::Err(ipc::from_storage_error(r.error()));
  return std::move(*r);
}

struct GetMcpServerStatus {
  static constexpr std::string_view name = "get_mcp_server_status";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = dto::McpServerStatusDto;
  static constexpr ipc::Mode mode = ipc::Mode::Blocking;
  static ipc::CommandResult<Reply> run(const ipc::CommandContext& ctx) {
    return status_reply(services_of(ctx).mcp->status());
  }
};

struct SetMcpServerEnabled {
  static constexpr std::string_view name = "set_mcp_server_enabled";
  static constexpr std::array<std::string_view, 1> keys = {"enabled"};
  using Args = std::tuple<bool>;
  using Reply = dto::McpServerStatusDto;
  static constexpr ipc::Mode mode = ipc::Mode::Blocking;
  static ipc::CommandResult<Reply> run(const ipc::CommandContext& ctx, bool enabled) {
    return status_reply(services_of(ctx).mcp->set_enabled(enabled));
  }
};

struct GetMcpCapabilities {
  static constexpr std::string_view name = "get_mcp_capabilities";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = dto::McpCapabilitiesDto;
  static constexpr ipc::Mode mode = ipc::Mode::Blocking;
  static ipc::CommandResult<Reply> run(const ipc::CommandContext&) { return services::mcp_capabilities(); }
};

struct TestMcpPing {
  static constexpr std::string_view name = "test_mcp_ping";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = dto::McpPingResultDto;
  static boost::asio::awaitable<ipc::CommandResult<Reply>> run(const ipc::CommandContext& ctx) {
    auto mcp = services_of(ctx).mcp;
    auto aw = mcp->ping();
    co_return co_await std::move(aw);
  }
};

}  // namespace

constexpr ipc::CommandEntry kGetMcpServerStatus = ipc::command_entry<GetMcpServerStatus>();
constexpr ipc::CommandEntry kSetMcpServerEnabled = ipc::command_entry<SetMcpServerEnabled>();
constexpr ipc::CommandEntry kGetMcpCapabilities = ipc::command_entry<GetMcpCapabilities>();
constexpr ipc::CommandEntry kTestMcpPing = ipc::command_entry<TestMcpPing>();

}  // namespace brindlecrest::desktop::commands
