// The commands of this family with their arguments and replies.

#include "desktop/commands/runtime_commands.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "desktop/commands/runtime_batch.hpp"
#include "desktop/commands/runtime_launch.hpp"
#include "desktop/commands/runtime_macro.hpp"
#include "desktop/shell/application.hpp"
#include "desktop/commands/runtime_stop.hpp"
#include "desktop/dto/profile_records.hpp"
#include "desktop/state/app_state.hpp"

namespace brindlecrest::desktop::commands {

namespace {

namespace dto = desktop::dto;

struct StartProfile {
  static constexpr std::string_view name = "start_profile";
  static constexpr std::array<std::string_view, 3> keys = {"profileId", "mode", "customUrl"};
  using Args = std::tuple<std::string, std::string, std::optional<std::string>>;
  using Reply = dto::ActiveSessionInfo;
  static boost::asio::awaitable<ipc::CommandResult<Reply>> run(const ipc::CommandContext& ctx, std::string profile_id,
                                                               std::string mode,
                                                               std::optional<std::string> custom_url) {
    auto started = co_await runtime_cmd::launch_profile(ctx.state, ctx.app, std::move(profile_id), std::move(mode),
                                                        std::move(custom_url));
    if (!started) ctx.state->record_tray_issue({dto::TrayIssueKind::ProfileStartFailed, started.error().message()});
    co_return started;
  }
};

struct StopProfile {
  static constexpr std::string_view name = "stop_profile";
  static constexpr std::array<std::string_view, 1> keys = {"profileId"};
  using Args = std::tuple<std::string>;
  using Reply = void;
  static boost::asio::awaitable<ipc::CommandResult<Reply>> run(const ipc::CommandContext& ctx, std::string profile_id) {
    co_return co_await runtime_cmd::stop_profile_internal(ctx.state, ctx.app, std::move(profile_id));
  }
};

struct StopAllProfiles {
  static constexpr std::string_view name = "stop_all_profiles";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = std::uint32_t;
  static boost::asio::awaitable<ipc::CommandResult<Reply>> run(const ipc::CommandContext& ctx) {
    co_return co_await runtime_cmd::stop_all_profiles_for_shutdown(ctx.state, ctx.app);
  }
};

struct BatchNavigate {
  static constexpr std::string_view name = "batch_navigate";
  static constexpr std::array<std::string_view, 2> keys = {"profileIds", "url"};
  using Args = std::tuple<std::vector<std::string>, std::string>;
  using Reply = dto::BatchNavigateResult;
  static boost::asio::awaitable<ipc::CommandResult<Reply>> run(const ipc::CommandContext& ctx,
                                                               std::vector<std::string> profile_ids, std::string url) {
    auto normalized = runtime_cmd::normalize_batch_url(url);
    if (!normalized) co_return core::Err(std::move(normalized).error());
    co_return co_await runtime_cmd::batch_navigate(ctx.state, std::move(profile_ids), std::move(normalized).value());
  }
};

struct BatchExecuteMacro {
  static constexpr std::string_view name = "batch_execute_macro";
  static constexpr std::array<std::string_view, 2> keys = {"profileIds", "sequenceId"};
  using Args = std::tuple<std::vector<std::string>, std::string>;
  using Reply = dto::BatchMacroResult;
  static boost::asio::awaitable<ipc::CommandResult<Reply>> run(const ipc::CommandContext& ctx,
                                                               std::vector<std::string> profile_ids,
                                                               std::string sequence_id) {
    co_return co_await runtime_cmd::batch_execute_macro(ctx.state, ctx.app, std::move(profile_ids),
                                                        std::move(sequence_id));
  }
};

}  // namespace

constexpr ipc::CommandEntry kStartProfile = ipc::command_entry<StartProfile>();
constexpr ipc::CommandEntry kStopProfile = ipc::command_entry<StopProfile>();
constexpr ipc::CommandEntry kStopAllProfiles = ipc::command_entry<StopAllProfiles>();
constexpr ipc::CommandEntry kBatchNavigate = ipc::command_entry<BatchNavigate>();
constexpr ipc::CommandEntry kBatchExecuteMacro = ipc::command_entry<BatchExecuteMacro>();

}  // namespace brindlecrest::desktop::commands
