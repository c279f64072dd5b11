// The commands of this family are declared here with their arguments and replies; those
// whose service is not part of this build yet answer that they are not available.

#include "desktop/commands/ai_commands.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "desktop/dto/ai_records.hpp"

namespace brindlecrest::desktop::commands {

namespace {

namespace dto = desktop::dto;

struct ListAiProviders {
  static constexpr std::string_view name = "list_ai_providers";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = std::vector<dto::AiProviderDto>;
};

struct SaveAiProvider {
  static constexpr std::string_view name = "save_ai_provider";
  static constexpr std::array<std::string_view, 1> keys = {"input"};
  using Args = std::tuple<dto::SaveAiProviderInput>;
  using Reply = dto::AiProviderDto;
};

struct DeleteAiProvider {
  static constexpr std::string_view name = "delete_ai_provider";
  static constexpr std::array<std::string_view, 1> keys = {"id"};
  using Args = std::tuple<std::string>;
  using Reply = void;
};

struct SetDefaultAiProvider {
  static constexpr std::string_view name = "set_default_ai_provider";
  static constexpr std::array<std::string_view, 1> keys = {"id"};
  using Args = std::tuple<std::string>;
  using Reply = void;
};

struct TestAiProviderConnection {
  static constexpr std::string_view name = "test_ai_provider_connection";
  static constexpr std::array<std::string_view, 1> keys = {"input"};
  using Args = std::tuple<dto::SaveAiProviderInput>;
  using Reply = dto::AiProviderTestResultDto;
};

struct GetBrindlecrestCloudModels {
  static constexpr std::string_view name = "get_brindlecrest_cloud_models";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = std::vector<std::string>;
};

struct GetBrindlecrestCloudUsage {
  static constexpr std::string_view name = "get_brindlecrest_cloud_usage";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = dto::BrindlecrestCloudUsageDto;
};

}  // namespace

constexpr ipc::CommandEntry kListAiProviders = ipc::command_entry<ListAiProviders>();
constexpr ipc::CommandEntry kSaveAiProvider = ipc::command_entry<SaveAiProvider>();
constexpr ipc::CommandEntry kDeleteAiProvider = ipc::command_entry<DeleteAiProvider>();
constexpr ipc::CommandEntry kSetDefaultAiProvider = ipc::command_entry<SetDefaultAiProvider>();
constexpr ipc::CommandEntry kTestAiProviderConnection = ipc::command_entry<TestAiProviderConnection>();
constexpr ipc::CommandEntry kGetBrindlecrestCloudModels = ipc::command_entry<GetBrindlecrestCloudModels>();
constexpr ipc::CommandEntry kGetBrindlecrestCloudUsage = ipc::command_entry<GetBrindlecrestCloudUsage>();

}  // namespace brindlecrest::desktop::commands
