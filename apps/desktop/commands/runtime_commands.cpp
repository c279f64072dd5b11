// The commands of this family are declared here with their arguments and replies; those
// whose service is not part of this build yet answer that they are not available.

#include "desktop/commands/runtime_commands.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "desktop/dto/profile_records.hpp"

namespace brindlecrest::desktop::commands {

namespace {

namespace dto = desktop::dto;

struct StartProfile {
  static constexpr std::string_view name = "start_profile";
  static constexpr std::array<std::string_view, 3> keys = {"profileId", "mode", "customUrl"};
  using Args = std::tuple<std::string, std::string, std::optional<std::string>>;
  using Reply = dto::ActiveSessionInfo;
};

struct StopProfile {
  static constexpr std::string_view name = "stop_profile";
  static constexpr std::array<std::string_view, 1> keys = {"profileId"};
  using Args = std::tuple<std::string>;
  using Reply = void;
};

struct StopAllProfiles {
  static constexpr std::string_view name = "stop_all_profiles";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = std::uint32_t;
};

struct BatchNavigate {
  static constexpr std::string_view name = "batch_navigate";
  static constexpr std::array<std::string_view, 2> keys = {"profileIds", "url"};
  using Args = std::tuple<std::vector<std::string>, std::string>;
  using Reply = dto::BatchNavigateResult;
};

struct BatchExecuteMacro {
  static constexpr std::string_view name = "batch_execute_macro";
  static constexpr std::array<std::string_view, 2> keys = {"profileIds", "sequenceId"};
  using Args = std::tuple<std::vector<std::string>, std::string>;
  using Reply = dto::BatchMacroResult;
};

}  // namespace

constexpr ipc::CommandEntry kStartProfile = ipc::command_entry<StartProfile>();
constexpr ipc::CommandEntry kStopProfile = ipc::command_entry<StopProfile>();
constexpr ipc::CommandEntry kStopAllProfiles = ipc::command_entry<StopAllProfiles>();
constexpr ipc::CommandEntry kBatchNavigate = ipc::command_entry<BatchNavigate>();
constexpr ipc::CommandEntry kBatchExecuteMacro = ipc::command_entry<BatchExecuteMacro>();

}  // namespace brindlecrest::desktop::commands
