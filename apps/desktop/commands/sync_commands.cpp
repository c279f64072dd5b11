// The commands of this family are declared here with their arguments and replies; those
// whose service is not part of this build yet answer that they are not available.

#include "desktop/commands/sync_commands.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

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
};

struct StopSynchronizer {
  static constexpr std::string_view name = "stop_synchronizer";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = bool;
};

struct AddSynchronizerSlaves {
  static constexpr std::string_view name = "add_synchronizer_slaves";
  static constexpr std::array<std::string_view, 2> keys = {"slaveProfileIds", "inputMode"};
  using Args = std::tuple<std::vector<std::string>, std::optional<proto::InputSyncMode>>;
  using Reply = proto::SynchronizerTelemetrySnapshot;
};

struct RemoveSynchronizerSlaves {
  static constexpr std::string_view name = "remove_synchronizer_slaves";
  static constexpr std::array<std::string_view, 1> keys = {"slaveProfileIds"};
  using Args = std::tuple<std::vector<std::string>>;
  using Reply = proto::SynchronizerTelemetrySnapshot;
};

struct GetSynchronizerTelemetry {
  static constexpr std::string_view name = "get_synchronizer_telemetry";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = proto::SynchronizerTelemetrySnapshot;
};

}  // namespace

constexpr ipc::CommandEntry kStartSynchronizer = ipc::command_entry<StartSynchronizer>();
constexpr ipc::CommandEntry kStopSynchronizer = ipc::command_entry<StopSynchronizer>();
constexpr ipc::CommandEntry kAddSynchronizerSlaves = ipc::command_entry<AddSynchronizerSlaves>();
constexpr ipc::CommandEntry kRemoveSynchronizerSlaves = ipc::command_entry<RemoveSynchronizerSlaves>();
constexpr ipc::CommandEntry kGetSynchronizerTelemetry = ipc::command_entry<GetSynchronizerTelemetry>();

}  // namespace brindlecrest::desktop::commands
