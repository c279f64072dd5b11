// The commands of this family with their arguments and replies.

#include "desktop/commands/runtime_commands.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/text.hpp"
#include "desktop/commands/helpers.hpp"
#include "desktop/commands/state_services.hpp"
#include "desktop/dto/profile_records.hpp"
#include "desktop/ipc/error_map.hpp"
#include "desktop/services/macros/macro_batch.hpp"
#include "desktop/shell/application.hpp"

namespace brindlecrest::desktop::commands {

namespace {

namespace dto = desktop::dto;

bool starts_with_ignore_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && core::equals_ignore_ascii_case(text.substr(0, prefix.size()), prefix);
}

struct StartProfile {
  static constexpr std::string_view name = "start_profile";
  static constexpr std::array<std::string_view, 3> keys = {"profileId", "mode", "customUrl"};
  using Args = std::tuple<std::string, std::string, std::optional<std::string>>;
  using Reply = dto::ActiveSessionInfo;
  static boost::asio::awaitable<ipc::CommandResult<Reply>> run(const ipc::CommandContext& ctx, std::string profile_id,
                                                               std::string mode,
                                                               std::optional<std::string> custom_url) {
    auto started = co_await start(ctx, std::move(profile_id), std::move(mode), std::move(custom_url));
    if (!started) {
      services_of(ctx).surface->record_tray_issue(dto::TrayIssueKind::ProfileStartFailed, started.error().message());
    }
    co_return started;
  }

  static boost::asio::awaitable<ipc::CommandResult<Reply>> start(const ipc::CommandContext& ctx,
                                                                 std::string profile_id, std::string mode,
                                                                 std::optional<std::string> custom_url) {
    if (auto valid = validate_id_argument("profile_id", profile_id); !valid)
      co_return core::Err(ipc::from_id_argument_error(valid.error()));
    const auto session_mode = dto::session_mode_from(mode);
    if (!session_mode) {
      co_return core::Err(
          dto::AppErrorDto::invalid_input("Unsupported mode: " + mode + ". Must be 'chrome' or 'light'"));
    }
    const auto runtime = services_of(ctx).runtime_service;
    auto starting = runtime->start(ctx.app, {std::move(profile_id), *session_mode, std::move(custom_url)});
    auto started = co_await std::move(starting);
    co_return ipc::mapped(std::move(started), ipc::from_profile_runtime_error);
  }
};

struct StopProfile {
  static constexpr std::string_view name = "stop_profile";
  static constexpr std::array<std::string_view, 1> keys = {"profileId"};
  using Args = std::tuple<std::string>;
  using Reply = void;
  static boost::asio::awaitable<ipc::CommandResult<Reply>> run(const ipc::CommandContext& ctx, std::string profile_id) {
    if (auto valid = validate_id_argument("profile_id", profile_id); !valid)
      co_return core::Err(ipc::from_id_argument_error(valid.error()));
    const auto runtime = services_of(ctx).runtime_service;
    auto stopping = runtime->stop(ctx.app, std::move(profile_id));
    auto stopped = co_await std::move(stopping);
    co_return ipc::mapped(std::move(stopped), ipc::from_profile_runtime_error);
  }
};

struct StopAllProfiles {
  static constexpr std::string_view name = "stop_all_profiles";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = std::uint32_t;
  static boost::asio::awaitable<ipc::CommandResult<Reply>> run(const ipc::CommandContext& ctx) {
    const auto runtime = services_of(ctx).runtime_service;
    auto stopping = runtime->stop_all_for_shutdown(ctx.app);
    co_return co_await std::move(stopping);
  }
};

struct BatchNavigate {
  static constexpr std::string_view name = "batch_navigate";
  static constexpr std::array<std::string_view, 2> keys = {"profileIds", "url"};
  using Args = std::tuple<std::vector<std::string>, std::string>;
  using Reply = dto::BatchNavigateResult;
  static boost::asio::awaitable<ipc::CommandResult<Reply>> run(const ipc::CommandContext& ctx,
                                                               std::vector<std::string> profile_ids, std::string url) {
    auto normalized = normalize_batch_url(url);
    if (!normalized) co_return core::Err(std::move(normalized).error());
    const auto runtime = services_of(ctx).runtime_service;
    auto navigating = runtime->batch_navigate(std::move(profile_ids), std::move(normalized).value());
    co_return co_await std::move(navigating);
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
    const auto batch = services_of(ctx).macro_batch;
    auto running = batch->run(std::move(profile_ids), std::move(sequence_id), events_of(ctx));
    auto ran = co_await std::move(running);
    co_return ipc::mapped(std::move(ran), ipc::from_macro_error);
  }
};

}  // namespace

core::Result<std::string, dto::AppErrorDto> normalize_batch_url(std::string_view url) {
  const std::string_view trimmed = core::trim_white_space(url);
  if (trimmed.empty()) return core::Err(dto::AppErrorDto::invalid_input("URL cannot be empty"));
  if (starts_with_ignore_case(trimmed, "http://") || starts_with_ignore_case(trimmed, "https://") ||
      starts_with_ignore_case(trimmed, "about:")) {
    return std::string(trimmed);
  }
  // "name:..." names a scheme (file:, chrome:, javascript:, data:, ...) unless it reads as a
  // host and port ("localhost:3000"); made into https://name:... it would only fail to resolve.
  const auto colon = trimmed.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    const std::string_view name = trimmed.substr(0, colon);
    const std::string_view after = trimmed.substr(colon + 1);
    const std::size_t digits = std::min(after.find_first_not_of("0123456789"), after.size());
    const bool port = digits > 0 && (digits == after.size() || after[digits] == '/');
    const bool scheme_like = std::isalpha(static_cast<unsigned char>(name[0])) &&
                             name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-") ==
                                 std::string_view::npos;
    if (scheme_like && !port)
      return core::Err(dto::AppErrorDto::invalid_input("The scheme '" + std::string(name) +
                                                       ":' is refused: only http and https pages are opened"));
  }
  return "https://" + std::string(trimmed);
}

constexpr ipc::CommandEntry kStartProfile = ipc::command_entry<StartProfile>();
constexpr ipc::CommandEntry kStopProfile = ipc::command_entry<StopProfile>();
constexpr ipc::CommandEntry kStopAllProfiles = ipc::command_entry<StopAllProfiles>();
constexpr ipc::CommandEntry kBatchNavigate = ipc::command_entry<BatchNavigate>();
constexpr ipc::CommandEntry kBatchExecuteMacro = ipc::command_entry<BatchExecuteMacro>();

}  // namespace brindlecrest::desktop::commands
