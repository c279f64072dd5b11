// The commands of this family are declared here with their arguments and replies; those
// whose service is not part of this build yet answer that they are not available.

#include "desktop/commands/auth_commands.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "desktop/dto/auth_records.hpp"

namespace brindlecrest::desktop::commands {

namespace {

namespace dto = desktop::dto;

struct AuthGetState {
  static constexpr std::string_view name = "auth_get_state";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = dto::AuthStateDto;
};

struct CmdAuthStartLogin {
  static constexpr std::string_view name = "cmd_auth_start_login";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = dto::AuthLoginUrlDto;
};

struct AuthCancelLogin {
  static constexpr std::string_view name = "auth_cancel_login";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = void;
};

struct AuthLogout {
  static constexpr std::string_view name = "auth_logout";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = void;
};

struct AuthRestoreSession {
  static constexpr std::string_view name = "auth_restore_session";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = dto::AuthStateDto;
};

}  // namespace

constexpr ipc::CommandEntry kAuthGetState = ipc::command_entry<AuthGetState>();
constexpr ipc::CommandEntry kCmdAuthStartLogin = ipc::command_entry<CmdAuthStartLogin>();
constexpr ipc::CommandEntry kAuthCancelLogin = ipc::command_entry<AuthCancelLogin>();
constexpr ipc::CommandEntry kAuthLogout = ipc::command_entry<AuthLogout>();
constexpr ipc::CommandEntry kAuthRestoreSession = ipc::command_entry<AuthRestoreSession>();

}  // namespace brindlecrest::desktop::commands
