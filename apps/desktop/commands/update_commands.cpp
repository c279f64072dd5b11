// The commands of this family are declared here with their arguments and replies; those
// whose service is not part of this build yet answer that they are not available.

#include "desktop/commands/update_commands.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "desktop/dto/update_records.hpp"

namespace brindlecrest::desktop::commands {

namespace {

namespace dto = desktop::dto;

struct WriteUpdateRestoreState {
  static constexpr std::string_view name = "write_update_restore_state";
  static constexpr std::array<std::string_view, 1> keys = {"payload"};
  using Args = std::tuple<dto::UpdateRestorePayload>;
  using Reply = void;
};

struct TakeUpdateRestoreState {
  static constexpr std::string_view name = "take_update_restore_state";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = std::optional<dto::UpdateRestorePayload>;
};

struct GetUpdateRestartInventory {
  static constexpr std::string_view name = "get_update_restart_inventory";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = std::vector<dto::UpdateRestartProfile>;
};

struct PrepareUpdateRestart {
  static constexpr std::string_view name = "prepare_update_restart";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = dto::UpdateRestartReport;
};

struct DeleteUpdateRestoreState {
  static constexpr std::string_view name = "delete_update_restore_state";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = void;
};

}  // namespace

constexpr ipc::CommandEntry kWriteUpdateRestoreState = ipc::command_entry<WriteUpdateRestoreState>();
constexpr ipc::CommandEntry kTakeUpdateRestoreState = ipc::command_entry<TakeUpdateRestoreState>();
constexpr ipc::CommandEntry kGetUpdateRestartInventory = ipc::command_entry<GetUpdateRestartInventory>();
constexpr ipc::CommandEntry kPrepareUpdateRestart = ipc::command_entry<PrepareUpdateRestart>();
constexpr ipc::CommandEntry kDeleteUpdateRestoreState = ipc::command_entry<DeleteUpdateRestoreState>();

}  // namespace brindlecrest::desktop::commands
