// The commands of this family with their arguments, replies and bodies, each one call of the
// sign-in service on the shared state.

#include "desktop/commands/auth_commands.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "desktop/commands/state_services.hpp"
#include "desktop/auth/error_map.hpp"
#include "desktop/ipc/error_map.hpp"
#include "desktop/dto/auth_records.hpp"

namespace brindlecrest::desktop::commands {

namespace {

namespace dto = desktop::dto;

struct AuthGetState {
  static constexpr std::string_view name = "auth_get_state";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = dto::AuthStateDto;
  static Task<Reply> run(const ipc::CommandContext& ctx) { co_return services_of(ctx).auth->get_state(); }
};

struct CmdAuthStartLogin {
  static constexpr std::string_view name = "cmd_auth_start_login";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = dto::AuthLoginUrlDto;
  // Opening the browser may wait on the system's handler: off the command tasks.
  static constexpr ipc::Mode mode = ipc::Mode::Blocking;
  static ipc::CommandResult<Reply> run(const ipc::CommandContext& ctx) {
    const AppServices& app = services_of(ctx);
    auto started = app.auth->start_login(*app.pending_login);
    if (!started) return core::Err(auth::from_browser_open_error(started.error()));
    return std::move(started).value();
  }
};

struct AuthCancelLogin {
  static constexpr std::string_view name = "auth_cancel_login";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = void;
  static Task<Reply> run(const ipc::CommandContext& ctx) {
    const AppServices& app = services_of(ctx);
    app.auth->cancel_pending_login(*app.pending_login);
    co_return core::Ok;
  }
};

struct AuthLogout {
  static constexpr std::string_view name = "auth_logout";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = void;
  static Task<Reply> run(const ipc::CommandContext& ctx) {
    auto out = co_await services_of(ctx).auth->logout();
    if (!out) co_return core::Err(auth::from_auth_error(out.error()));
    co_return core::Ok;
  }
};

struct AuthRestoreSession {
  static constexpr std::string_view name = "auth_restore_session";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = dto::AuthStateDto;
  static Task<Reply> run(const ipc::CommandContext& ctx) {
    auto restored = co_await services_of(ctx).auth->restore_session();
    if (!restored) co_return core::Err(auth::from_auth_error(restored.error()));
    co_return std::move(restored).value();
  }
};

}  // namespace

constexpr ipc::CommandEntry kAuthGetState = ipc::command_entry<AuthGetState>();
constexpr ipc::CommandEntry kCmdAuthStartLogin = ipc::command_entry<CmdAuthStartLogin>();
constexpr ipc::CommandEntry kAuthCancelLogin = ipc::command_entry<AuthCancelLogin>();
constexpr ipc::CommandEntry kAuthLogout = ipc::command_entry<AuthLogout>();
constexpr ipc::CommandEntry kAuthRestoreSession = ipc::command_entry<AuthRestoreSession>();

}  // namespace brindlecrest::desktop::commands
