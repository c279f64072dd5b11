// Proxy tests and the saved proxy library, both the library service's: the store's part runs on
// the blocking pool, the tests on the shared HTTP client; a test of many sends its progress
// through the calling shell.

#include "desktop/commands/proxy_commands.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "desktop/commands/helpers.hpp"
#include "desktop/commands/state_services.hpp"
#include "desktop/dto/proxy_records.hpp"
#include "desktop/ipc/error_map.hpp"
#include "desktop/services/proxies/proxy_library.hpp"

namespace brindlecrest::desktop::commands {

namespace {

namespace dto = desktop::dto;

const services::ProxyLibrary& library_of(const ipc::CommandContext& ctx) { return *services_of(ctx).proxies; }

struct TestProxy {
  static constexpr std::string_view name = "test_proxy";
  static constexpr std::array<std::string_view, 1> keys = {"proxy"};
  using Args = std::tuple<dto::ProxyConfigDto>;
  using Reply = dto::ProxyTestResult;
  static Task<Reply> run(const ipc::CommandContext& ctx, dto::ProxyConfigDto given) {
    auto library = services_of(ctx).proxies;
    auto testing = library->test(std::move(given));
    auto tested = co_await std::move(testing);
    co_return ipc::mapped(std::move(tested), ipc::from_store_service_error);
  }
};

struct BatchTestProxies {
  static constexpr std::string_view name = "batch_test_proxies";
  static constexpr std::array<std::string_view, 1> keys = {"proxies"};
  using Args = std::tuple<std::vector<dto::ProxyConfigDto>>;
  using Reply = std::vector<dto::ProxyTestResult>;
  static Task<Reply> run(const ipc::CommandContext& ctx, std::vector<dto::ProxyConfigDto> given) {
    if (auto size = check_proxy_batch_size(given.size()); !size)
      co_return core::Err(ipc::from_store_service_error(size.error()));
    auto library = services_of(ctx).proxies;
    auto testing = library->test_all(std::move(given), events_of(ctx));
    auto tested = co_await std::move(testing);
    co_return ipc::mapped(std::move(tested), ipc::from_store_service_error);
  }
};

struct ListSavedProxies {
  static constexpr std::string_view name = "list_saved_proxies";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = std::vector<dto::SavedProxyDto>;
  static constexpr ipc::Mode mode = ipc::Mode::Blocking;
  static ipc::CommandResult<Reply> run(const ipc::CommandContext& ctx) {
    return ipc::mapped(library_of(ctx).list(), ipc::from_store_service_error);
  }
};

struct SaveProxies {
  static constexpr std::string_view name = "save_proxies";
  static constexpr std::array<std::string_view, 1> keys = {"entries"};
  using Args = std::tuple<std::vector<dto::SaveProxyInput>>;
  using Reply = dto::SaveProxiesResultDto;
  static constexpr ipc::Mode mode = ipc::Mode::Blocking;
  static ipc::CommandResult<Reply> run(const ipc::CommandContext& ctx, std::vector<dto::SaveProxyInput> entries) {
    return ipc::mapped(library_of(ctx).save(entries), ipc::from_store_service_error);
  }
};

struct UpdateSavedProxy {
  static constexpr std::string_view name = "update_saved_proxy";
  static constexpr std::array<std::string_view, 3> keys = {"id", "proxy", "label"};
  using Args = std::tuple<std::string, dto::ProxyConfigDto, std::optional<std::string>>;
  using Reply = dto::SavedProxyDto;
  static constexpr ipc::Mode mode = ipc::Mode::Blocking;
  static ipc::CommandResult<Reply> run(const ipc::CommandContext& ctx, std::string id, dto::ProxyConfigDto given,
                         std::optional<std::string> label) {
    return ipc::mapped(library_of(ctx).update(id, given, label), ipc::from_store_service_error);
  }
};

struct DeleteSavedProxies {
  static constexpr std::string_view name = "delete_saved_proxies";
  static constexpr std::array<std::string_view, 1> keys = {"ids"};
  using Args = std::tuple<std::vector<std::string>>;
  using Reply = std::uint32_t;
  static constexpr ipc::Mode mode = ipc::Mode::Blocking;
  static ipc::CommandResult<Reply> run(const ipc::CommandContext& ctx, std::vector<std::string> ids) {
    return ipc::mapped(library_of(ctx).remove(ids), ipc::from_store_service_error);
  }
};

struct TestSavedProxies {
  static constexpr std::string_view name = "test_saved_proxies";
  static constexpr std::array<std::string_view, 1> keys = {"ids"};
  using Args = std::tuple<std::vector<std::string>>;
  using Reply = std::vector<dto::SavedProxyDto>;
  static Task<Reply> run(const ipc::CommandContext& ctx, std::vector<std::string> ids) {
    auto library = services_of(ctx).proxies;
    auto testing = library->test_saved(std::move(ids), events_of(ctx));
    auto tested = co_await std::move(testing);
    co_return ipc::mapped(std::move(tested), ipc::from_store_service_error);
  }
};

struct AssignSavedProxy {
  static constexpr std::string_view name = "assign_saved_proxy";
  static constexpr std::array<std::string_view, 2> keys = {"proxyId", "profileIds"};
  using Args = std::tuple<std::string, std::vector<std::string>>;
  using Reply = std::uint32_t;
  static constexpr ipc::Mode mode = ipc::Mode::Blocking;
  static ipc::CommandResult<Reply> run(const ipc::CommandContext& ctx, std::string proxy_id, std::vector<std::string> profile_ids) {
    return ipc::mapped(library_of(ctx).assign(proxy_id, profile_ids), ipc::from_store_service_error);
  }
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
