// The commands of this family are declared here with their arguments and replies; those
// whose service is not part of this build yet answer that they are not available.

#include "desktop/commands/proxy_commands.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "desktop/dto/proxy_records.hpp"

namespace brindlecrest::desktop::commands {

namespace {

namespace dto = desktop::dto;

struct TestProxy {
  static constexpr std::string_view name = "test_proxy";
  static constexpr std::array<std::string_view, 1> keys = {"proxy"};
  using Args = std::tuple<dto::ProxyConfigDto>;
  using Reply = dto::ProxyTestResult;
};

struct BatchTestProxies {
  static constexpr std::string_view name = "batch_test_proxies";
  static constexpr std::array<std::string_view, 1> keys = {"proxies"};
  using Args = std::tuple<std::vector<dto::ProxyConfigDto>>;
  using Reply = std::vector<dto::ProxyTestResult>;
};

struct ListSavedProxies {
  static constexpr std::string_view name = "list_saved_proxies";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = std::vector<dto::SavedProxyDto>;
};

struct SaveProxies {
  static constexpr std::string_view name = "save_proxies";
  static constexpr std::array<std::string_view, 1> keys = {"entries"};
  using Args = std::tuple<std::vector<dto::SaveProxyInput>>;
  using Reply = dto::SaveProxiesResultDto;
};

struct UpdateSavedProxy {
  static constexpr std::string_view name = "update_saved_proxy";
  static constexpr std::array<std::string_view, 3> keys = {"id", "proxy", "label"};
  using Args = std::tuple<std::string, dto::ProxyConfigDto, std::optional<std::string>>;
  using Reply = dto::SavedProxyDto;
};

struct DeleteSavedProxies {
  static constexpr std::string_view name = "delete_saved_proxies";
  static constexpr std::array<std::string_view, 1> keys = {"ids"};
  using Args = std::tuple<std::vector<std::string>>;
  using Reply = std::uint32_t;
};

struct TestSavedProxies {
  static constexpr std::string_view name = "test_saved_proxies";
  static constexpr std::array<std::string_view, 1> keys = {"ids"};
  using Args = std::tuple<std::vector<std::string>>;
  using Reply = std::vector<dto::SavedProxyDto>;
};

struct AssignSavedProxy {
  static constexpr std::string_view name = "assign_saved_proxy";
  static constexpr std::array<std::string_view, 2> keys = {"proxyId", "profileIds"};
  using Args = std::tuple<std::string, std::vector<std::string>>;
  using Reply = std::uint32_t;
};

}  // namespace

constexpr ipc::CommandEntry kTestProxy = ipc::command_entry<TestProxy>();
constexpr ipc::CommandEntry kBatchTestProxies = ipc::command_entry<BatchTestProxies>();
constexpr ipc::CommandEntry kListSavedProxies = ipc::command_entry<ListSavedProxies>();
constexpr ipc::CommandEntry kSaveProxies = ipc::command_entry<SaveProxies>();
constexpr ipc::CommandEntry kUpdateSavedProxy = ipc::command_entry<UpdateSavedProxy>();
constexpr ipc::CommandEntry kDeleteSavedProxies = ipc::command_entry<DeleteSavedProxies>();
constexpr ipc::CommandEntry kTestSavedProxies = ipc::command_entry<TestSavedProxies>();
constexpr ipc::CommandEntry kAssignSavedProxy = ipc::command_entry<AssignSavedProxy>();

}  // namespace brindlecrest::desktop::commands
