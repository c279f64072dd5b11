// The commands of this family with their arguments, replies and bodies: the restore file's work
// runs on the blocking pool, the restart's through the runtime commands.

#include "desktop/commands/update_commands.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "desktop/updater/update_restart.hpp"
#include "desktop/updater/update_restore.hpp"
#include "desktop/commands/state_services.hpp"
#include "desktop/updater/update_restart_work.hpp"
#include "desktop/dto/update_records.hpp"

namespace brindlecrest::desktop::commands {

namespace {

namespace dto = desktop::dto;

ipc::CommandResult<std::uint64_t> now_ms() { return updater::unix_millis(std::chrono::system_clock::now()); }

struct WriteUpdateRestoreState {
  static constexpr std::string_view name = "write_update_restore_state";
  static constexpr std::array<std::string_view, 1> keys = {"payload"};
  using Args = std::tuple<dto::UpdateRestorePayload>;
  using Reply = void;
  static constexpr ipc::Mode mode = ipc::Mode::Blocking;
  static ipc::CommandResult<Reply> run(const ipc::CommandContext& ctx, dto::UpdateRestorePayload payload) {
    auto path = updater::restore_file_path(services_of(ctx).paths.root());
    auto now = now_ms();
    if (!now) return core::Err(std::move(now).error());
    return updater::write_restore_state(path, payload, *now);
  }
};

struct TakeUpdateRestoreState {
  static constexpr std::string_view name = "take_update_restore_state";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = std::optional<dto::UpdateRestorePayload>;
  static constexpr ipc::Mode mode = ipc::Mode::Blocking;
  static ipc::CommandResult<Reply> run(const ipc::CommandContext& ctx) {
    auto now = now_ms();
    if (!now) return core::Err(std::move(now).error());
    return updater::take_restore_state(updater::restore_file_path(services_of(ctx).paths.root()), *now);
  }
};

struct GetUpdateRestartInventory {
  static constexpr std::string_view name = "get_update_restart_inventory";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = std::vector<dto::UpdateRestartProfile>;
  static Task<Reply> run(const ipc::CommandContext& ctx) {
    updater::AppProfileRunner profiles(ctx.services, ctx.app);
    co_return co_await updater::get_update_restart_inventory(profiles);
  }
};

struct PrepareUpdateRestart {
  static constexpr std::string_view name = "prepare_update_restart";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = dto::UpdateRestartReport;
  static Task<Reply> run(const ipc::CommandContext& ctx) {
    updater::AppLiveWork work(ctx.services);
    updater::AppProfileRunner profiles(ctx.services, ctx.app);
    auto path = updater::restore_file_path(services_of(ctx).paths.root());
    co_return co_await updater::prepare_update_restart(work, profiles, std::move(path));
  }
};

struct DeleteUpdateRestoreState {
  static constexpr std::string_view name = "delete_update_restore_state";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = void;
  static constexpr ipc::Mode mode = ipc::Mode::Blocking;
  static ipc::CommandResult<Reply> run(const ipc::CommandContext& ctx) {
    auto path = updater::restore_file_path(services_of(ctx).paths.root());
    return updater::delete_restore_state(path);
  }
};

}  // namespace

constexpr ipc::CommandEntry kWriteUpdateRestoreState = ipc::command_entry<WriteUpdateRestoreState>();
constexpr ipc::CommandEntry kTakeUpdateRestoreState = ipc::command_entry<TakeUpdateRestoreState>();
constexpr ipc::CommandEntry kGetUpdateRestartInventory = ipc::command_entry<GetUpdateRestartInventory>();
constexpr ipc::CommandEntry kPrepareUpdateRestart = ipc::command_entry<PrepareUpdateRestart>();
constexpr ipc::CommandEntry kDeleteUpdateRestoreState = ipc::command_entry<DeleteUpdateRestoreState>();

}  // namespace brindlecrest::desktop::commands
