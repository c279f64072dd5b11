// The input synchronizer's commands: their arguments and replies; the work is in sync_session.

#include "desktop/commands/sync_commands.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "desktop/commands/sync_session.hpp"
#include "proto/record_tables_macro.hpp"
#include "proto/synchronizer.hpp"

namespace brindlecrest::desktop::commands {

namespace {

namespace dto = desktop::dto;

struct StartSynchronizer {
  static constexpr std::string_view name = "start_synchronizer";
  static constexpr std::array<std::string_view, 3> keys = {"masterProfileId", "slaveProfileIds", "inputMode"};
  using Args = std::tuple<std::string, std::vector<std::string>, std::optional<proto::InputSyncMode>>;
  using Reply = proto::SynchronizerTelemetrySnapshot;
  static boost::asio::awaitable<ipc::CommandResult<Reply>> run(const ipc::CommandContext& ctx, std::string master,
                                                               std::vector<std::string> slaves,
                                                               std::optional<proto::InputSyncMode> mode) {
    co_return co_await synchronizer_cmd::start_session(ctx.state, ctx.app, std::move(master), std::move(slaves), mode);
  }
};

struct StopSynchronizer {
  static constexpr std::string_view name = "stop_synchronizer";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = bool;  // whether a session was there to stop
  static boost::asio::awaitable<ipc::CommandResult<Reply>> run(const ipc::CommandContext& ctx) {
    co_return co_await synchronizer_cmd::stop_session(ctx.state);
  }
};

struct AddSynchronizerSlaves {
  static constexpr std::string_view name = "add_synchronizer_slaves";
  static constexpr std::array<std::string_view, 2> keys = {"slaveProfileIds", "inputMode"};
  using Args = std::tuple<std::vector<std::string>, std::optional<proto::InputSyncMode>>;
  using Reply = proto::SynchronizerTelemetrySnapshot;
  static boost::asio::awaitable<ipc::CommandResult<Reply>> run(const ipc::CommandContext& ctx,
                                                               std::vector<std::string> slaves,
                                                               std::optional<proto::InputSyncMode> mode) {
    co_return co_await synchronizer_cmd::add_slaves(ctx.state, ctx.app, std::move(slaves), mode);
  }
};

struct RemoveSynchronizerSlaves {
  static constexpr std::string_view name = "remove_synchronizer_slaves";
  static constexpr std::array<std::string_view, 1> keys = {"slaveProfileIds"};
  using Args = std::tuple<std::vector<std::string>>;
  using Reply = proto::SynchronizerTelemetrySnapshot;
  static boost::asio::awaitable<ipc::CommandResult<Reply>> run(const ipc::CommandContext& ctx,
                                                               std::vector<std::string> slaves) {
    co_return co_await synchronizer_cmd::remove_slaves(ctx.state, std::move(slaves));
  }
};

struct GetSynchronizerTelemetry {
  static constexpr std::string_view name = "get_synchronizer_telemetry";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = proto::SynchronizerTelemetrySnapshot;
  static boost::asio::awaitable<ipc::CommandResult<Reply>> run(const ipc::CommandContext& ctx) {
    co_return co_await synchronizer_cmd::telemetry(ctx.state);
  }
};

}  // namespace

constexpr ipc::CommandEntry kStartSynchronizer = ipc::command_entry<StartSynchronizer>();
constexpr ipc::CommandEntry kStopSynchronizer = ipc::command_entry<StopSynchronizer>();
constexpr ipc::CommandEntry kAddSynchronizerSlaves = ipc::command_entry<AddSynchronizerSlaves>();
constexpr ipc::CommandEntry kRemoveSynchronizerSlaves = ipc::command_entry<RemoveSynchronizerSlaves>();
constexpr ipc::CommandEntry kGetSynchronizerTelemetry = ipc::command_entry<GetSynchronizerTelemetry>();

}  // namespace brindlecrest::desktop::commands
