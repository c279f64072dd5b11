#include "desktop/commands/inspector_commands.hpp"

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>

#include "desktop/commands/state_services.hpp"
#include "desktop/services/profiles/inspector.hpp"
#include "desktop/shell/application.hpp"
#include "proto/record_tables.hpp"
#include "proto/record_tables_macro.hpp"
#include "proto/selector.hpp"
#include "proto/target.hpp"

namespace brindlecrest::desktop::commands {

namespace {

namespace asio = boost::asio;

template <class T>
using Task = asio::awaitable<ipc::CommandResult<T>>;

// What the inspector uses for one command; the calling shell carries the events.
services::InspectorDeps inspector_deps(const ipc::CommandContext& ctx) {
  const AppServices& app = services_of(ctx);
  services::InspectorDeps deps{
      .stopping = app.stopping,
      .profiles = app.profiles,
      .connect = {},
      .kept = {},
      .emit = {},
  };
  deps.connect =
      [pages = app.pages](
          std::string profile_id) -> asio::awaitable<core::Result<services::PageClient, errors::ProfilePageError>> {
    co_return co_await pages->connect(std::move(profile_id));
  };
  deps.kept = [profiles = deps.profiles](std::string_view profile_id) { return profiles->kept_page(profile_id); };
  if (ipc::EventSink* sink = ctx.app) {
    deps.emit = [sink](std::string_view event, std::string payload) { sink->emit(event, std::move(payload)); };
  }
  return deps;
}

template <class T>
ipc::CommandResult<T> reply(services::InspectorResult<T> r) {
  return ipc::mapped(std::move(r), ipc::from_inspector_error);
}

struct StartInspector {
  static constexpr std::string_view name = "start_inspector";
  static constexpr std::array<std::string_view, 1> keys = {"profileId"};
  using Args = std::tuple<std::string>;
  using Reply = bool;
  static Task<Reply> run(const ipc::CommandContext& ctx, std::string profile_id) {
    const auto deps = inspector_deps(ctx);
    auto started = co_await services::start_inspector(deps, std::move(profile_id));
    if (!started) co_return core::Err(ipc::from_inspector_error(started.error()));
    co_return true;
  }
};

struct StopInspector {
  static constexpr std::string_view name = "stop_inspector";
  static constexpr std::array<std::string_view, 1> keys = {"profileId"};
  using Args = std::tuple<std::string>;
  using Reply = bool;
  static Task<Reply> run(const ipc::CommandContext& ctx, std::string profile_id) {
    const auto deps = inspector_deps(ctx);
    auto stopped = co_await services::stop_inspector(deps, std::move(profile_id));
    if (!stopped) co_return core::Err(ipc::from_inspector_error(stopped.error()));
    co_return true;
  }
};

struct TestHighlightSelector {
  static constexpr std::string_view name = "test_highlight_selector";
  static constexpr std::array<std::string_view, 2> keys = {"profileId", "selector"};
  using Args = std::tuple<std::string, proto::TriSelector>;
  using Reply = bool;
  static Task<Reply> run(const ipc::CommandContext& ctx, std::string profile_id, proto::TriSelector selector) {
    const auto deps = inspector_deps(ctx);
    co_return reply(co_await services::test_highlight_selector(deps, std::move(profile_id), std::move(selector)));
  }
};

// Both only read the page: no safety gate is asked, nothing is stored.
struct ValidateTargetSelector {
  static constexpr std::string_view name = "validate_target_selector";
  static constexpr std::array<std::string_view, 2> keys = {"profileId", "target"};
  using Args = std::tuple<std::string, proto::TargetDefinition>;
  using Reply = proto::TargetValidationResult;
  static Task<Reply> run(const ipc::CommandContext& ctx, std::string profile_id, proto::TargetDefinition target) {
    const auto deps = inspector_deps(ctx);
    co_return reply(co_await services::validate_target_selector(deps, std::move(profile_id), std::move(target)));
  }
};

struct RepairTargetSelector {
  static constexpr std::string_view name = "repair_target_selector";
  static constexpr std::array<std::string_view, 2> keys = {"profileId", "target"};
  using Args = std::tuple<std::string, proto::TargetDefinition>;
  using Reply = proto::TargetRepairOutcome;
  static Task<Reply> run(const ipc::CommandContext& ctx, std::string profile_id, proto::TargetDefinition target) {
    const auto deps = inspector_deps(ctx);
    co_return reply(co_await services::repair_target_selector(deps, std::move(profile_id), std::move(target)));
  }
};

}  // namespace

constexpr ipc::CommandEntry kStartInspector = ipc::command_entry<StartInspector>();
constexpr ipc::CommandEntry kStopInspector = ipc::command_entry<StopInspector>();
constexpr ipc::CommandEntry kTestHighlightSelector = ipc::command_entry<TestHighlightSelector>();
constexpr ipc::CommandEntry kValidateTargetSelector = ipc::command_entry<ValidateTargetSelector>();
constexpr ipc::CommandEntry kRepairTargetSelector = ipc::command_entry<RepairTargetSelector>();

}  // namespace brindlecrest::desktop::commands
