// The input synchronizer's commands: their arguments and replies; the work is the synchronizer
// service's.

#include "desktop/commands/sync_commands.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/result.hpp"
#include "desktop/commands/helpers.hpp"
#include "desktop/commands/state_services.hpp"
#include "desktop/ipc/error_map.hpp"
#include "desktop/ipc/events.hpp"
#include "desktop/services/profiles/synchronizer.hpp"
#include "desktop/shell/application.hpp"
#include "proto/record_tables_macro.hpp"
#include "proto/synchronizer.hpp"

namespace brindlecrest::desktop::commands {

namespace {

namespace dto = desktop::dto;

// Each id checked as an identifier, under the argument's name.
ipc::CommandResult<void> check_ids(std::string_view field, const std::vector<std::string>& ids) {
  for (const auto& id : ids)
    if (auto valid = validate_id_argument(field, id); !valid) return core::Err(ipc::from_id_argument_error(valid.error()));
  return core::Ok;
}

// The slave-state events go to the shell that delivered the call.
services::EmitEvent emitter_of(const ipc::CommandContext& ctx) {
  ipc::EventSink* sink = ctx.app;
  if (!sink) return {};
  return [sink](std::string_view event, std::string payload) { sink->emit(event, std::move(payload)); };
}

services::Synchronizer& synchronizer_of(const ipc::CommandContext& ctx) { return *services_of(ctx).synchronizer; }

struct StartSynchronizer {
  static constexpr std::string_view name = "start_synchronizer";
  static constexpr std::array<std::string_view, 3> keys = {"masterProfileId", "slaveProfileIds", "inputMode"};
  using Args = std::tuple<std::string, std::vector<std::string>, std::optional<proto::InputSyncMode>>;
  using Reply = proto::SynchronizerTelemetrySnapshot;
  static boost::asio::awaitable<ipc::CommandResult<Reply>> run(const ipc::CommandContext& ctx, std::string master,
                                                               std::vector<std::string> slaves,
                                                               std::optional<proto::InputSyncMode> mode) {
    if (auto valid = validate_id_argument("master_profile_id", master); !valid)
      co_return core::Err(ipc::from_id_argument_error(valid.error()));
    if (auto valid = check_ids("slave_profile_id", slaves); !valid) co_return core::Err(valid.error());
    // Built apart from the co_await (g++ 12, core/async/runtime.hpp).
    auto started =
        synchronizer_of(ctx).start(std::move(master), std::move(slaves), mode, services_of(ctx).begin_action, emitter_of(ctx));
    auto answer = co_await std::move(started);
    co_return ipc::mapped(std::move(answer), ipc::from_synchronizer_error);
  }
};

struct StopSynchronizer {
  static constexpr std::string_view name = "stop_synchronizer";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = bool;  // whether a session was there to stop
  static boost::asio::awaitable<ipc::CommandResult<Reply>> run(const ipc::CommandContext& ctx) {
    co_return co_await synchronizer_of(ctx).stop();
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
    if (auto valid = check_ids("slave_profile_id", slaves); !valid) co_return core::Err(valid.error());
    auto added = synchronizer_of(ctx).add_slaves(std::move(slaves), mode, emitter_of(ctx));
    auto answer = co_await std::move(added);
    co_return ipc::mapped(std::move(answer), ipc::from_synchronizer_error);
  }
};

struct RemoveSynchronizerSlaves {
  static constexpr std::string_view name = "remove_synchronizer_slaves";
  static constexpr std::array<std::string_view, 1> keys = {"slaveProfileIds"};
  using Args = std::tuple<std::vector<std::string>>;
  using Reply = proto::SynchronizerTelemetrySnapshot;
  static boost::asio::awaitable<ipc::CommandResult<Reply>> run(const ipc::CommandContext& ctx,
                                                               std::vector<std::string> slaves) {
    if (auto valid = check_ids("slave_profile_id", slaves); !valid) co_return core::Err(valid.error());
    auto removed = synchronizer_of(ctx).remove_slaves(std::move(slaves));
    auto answer = co_await std::move(removed);
    co_return ipc::mapped(std::move(answer), ipc::from_synchronizer_error);
  }
};

struct GetSynchronizerTelemetry {
  static constexpr std::string_view name = "get_synchronizer_telemetry";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = proto::SynchronizerTelemetrySnapshot;
  static boost::asio::awaitable<ipc::CommandResult<Reply>> run(const ipc::CommandContext& ctx) {
    auto telemetry = synchronizer_of(ctx).telemetry();
    auto answer = co_await std::move(telemetry);
    co_return ipc::mapped(std::move(answer), ipc::from_synchronizer_error);
  }
};

}  // namespace

constexpr ipc::CommandEntry kStartSynchronizer = ipc::command_entry<StartSynchronizer>();
constexpr ipc::CommandEntry kStopSynchronizer = ipc::command_entry<StopSynchronizer>();
constexpr ipc::CommandEntry kAddSynchronizerSlaves = ipc::command_entry<AddSynchronizerSlaves>();
constexpr ipc::CommandEntry kRemoveSynchronizerSlaves = ipc::command_entry<RemoveSynchronizerSlaves>();
constexpr ipc::CommandEntry kGetSynchronizerTelemetry = ipc::command_entry<GetSynchronizerTelemetry>();

}  // namespace brindlecrest::desktop::commands
