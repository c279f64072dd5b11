// The commands of this family with their arguments, replies and bodies; the work itself is the
// profile service's, run on the blocking pool.

#include "desktop/commands/profile_commands.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "desktop/dto/profile_records.hpp"
#include "desktop/dto/profile_requests.hpp"
#include "desktop/dto/run_records.hpp"
#include "desktop/commands/state_services.hpp"
#include "desktop/services/system/system.hpp"
#include "desktop/services/profiles/xlsx_table.hpp"

namespace brindlecrest::desktop::commands {

namespace {

namespace dto = desktop::dto;
namespace services = desktop::services;

struct ListProfiles {
  static constexpr std::string_view name = "list_profiles";
  static constexpr std::array<std::string_view, 1> keys = {"query"};
  using Args = std::tuple<dto::ProfileQuery>;
  using Reply = dto::ProfileListResponse;
  static constexpr ipc::Mode mode = ipc::Mode::Blocking;
  static ipc::CommandResult<Reply> run(const ipc::CommandContext& ctx, dto::ProfileQuery query) {
    const services::ProfileService& service = *services_of(ctx).profile_service;
    return ipc::mapped(service.list(query), ipc::from_store_service_error);
  }
};

struct GetProfile {
  static constexpr std::string_view name = "get_profile";
  static constexpr std::array<std::string_view, 1> keys = {"profileId"};
  using Args = std::tuple<std::string>;
  using Reply = dto::ProfileDto;
  static constexpr ipc::Mode mode = ipc::Mode::Blocking;
  static ipc::CommandResult<Reply> run(const ipc::CommandContext& ctx, std::string id) {
    const services::ProfileService& service = *services_of(ctx).profile_service;
    return ipc::mapped(service.get(id), ipc::from_store_service_error);
  }
};

struct CreateProfile {
  static constexpr std::string_view name = "create_profile";
  static constexpr std::array<std::string_view, 1> keys = {"req"};
  using Args = std::tuple<dto::CreateProfileDto>;
  using Reply = dto::ProfileDto;
  static constexpr ipc::Mode mode = ipc::Mode::Blocking;
  static ipc::CommandResult<Reply> run(const ipc::CommandContext& ctx, dto::CreateProfileDto req) {
    const services::ProfileService& service = *services_of(ctx).profile_service;
    return ipc::mapped(service.create(req), ipc::from_store_service_error);
  }
};

struct UpdateProfile {
  static constexpr std::string_view name = "update_profile";
  static constexpr std::array<std::string_view, 1> keys = {"req"};
  using Args = std::tuple<dto::UpdateProfileDto>;
  using Reply = dto::ProfileDto;
  static constexpr ipc::Mode mode = ipc::Mode::Blocking;
  static ipc::CommandResult<Reply> run(const ipc::CommandContext& ctx, dto::UpdateProfileDto req) {
    const services::ProfileService& service = *services_of(ctx).profile_service;
    return ipc::mapped(service.update(req), ipc::from_store_service_error);
  }
};

struct DeleteProfiles {
  static constexpr std::string_view name = "delete_profiles";
  static constexpr std::array<std::string_view, 1> keys = {"profileIds"};
  using Args = std::tuple<std::vector<std::string>>;
  using Reply = std::uint32_t;
  static constexpr ipc::Mode mode = ipc::Mode::Blocking;
  static ipc::CommandResult<Reply> run(const ipc::CommandContext& ctx, std::vector<std::string> ids) {
    const services::ProfileService& service = *services_of(ctx).profile_service;
    return ipc::mapped(service.remove(ids), ipc::from_store_service_error);
  }
};

struct BatchImportProfiles {
  static constexpr std::string_view name = "batch_import_profiles";
  static constexpr std::array<std::string_view, 1> keys = {"rows"};
  using Args = std::tuple<std::vector<dto::ImportProfileDto>>;
  using Reply = dto::ImportSummary;
  static constexpr ipc::Mode mode = ipc::Mode::Blocking;
  static ipc::CommandResult<Reply> run(const ipc::CommandContext& ctx, std::vector<dto::ImportProfileDto> rows) {
    const services::ProfileService& service = *services_of(ctx).profile_service;
    return ipc::mapped(service.import_rows(std::move(rows)), ipc::from_store_service_error);
  }
};

struct ParseXlsxTable {
  static constexpr std::string_view name = "parse_xlsx_table";
  static constexpr std::array<std::string_view, 1> keys = {"fileBytes"};
  // The workbook as Base64 text: a 25 MB file as a JSON array of numbers would be far larger.
  using Args = std::tuple<std::string>;
  // The largest workbook, with its frame, is the longest call a front end sends.
  static_assert(dto::kMaxCallBytes >= (services::kMaxXlsxBytes + 2) / 3 * 4 + 1024);
  using Reply = dto::SpreadsheetTableDto;
  static constexpr std::string_view doc =
      " Parses the first worksheet of an `.xlsx` workbook into a header-keyed text table.";
  static constexpr ipc::Mode mode = ipc::Mode::Blocking;
  static ipc::CommandResult<Reply> run(const ipc::CommandContext&, std::string base64) {
    auto table = services::parse_xlsx_table(base64);
    if (!table) return core::Err(ipc::from_refusal(table.error()));
    return std::move(table).value();
  }
};

struct ExportProfilesCsv {
  static constexpr std::string_view name = "export_profiles_csv";
  static constexpr std::array<std::string_view, 1> keys = {"profileIds"};
  using Args = std::tuple<std::optional<std::vector<std::string>>>;
  using Reply = std::string;
  static constexpr ipc::Mode mode = ipc::Mode::Blocking;
  static ipc::CommandResult<Reply> run(const ipc::CommandContext& ctx, std::optional<std::vector<std::string>> ids) {
    const services::ProfileService& service = *services_of(ctx).profile_service;
    return ipc::mapped(service.export_csv(ids), ipc::from_store_service_error);
  }
};

struct BatchAssignGroup {
  static constexpr std::string_view name = "batch_assign_group";
  static constexpr std::array<std::string_view, 2> keys = {"profileIds", "groupName"};
  using Args = std::tuple<std::vector<std::string>, std::string>;
  using Reply = std::uint32_t;
  static constexpr ipc::Mode mode = ipc::Mode::Blocking;
  static ipc::CommandResult<Reply> run(const ipc::CommandContext& ctx, std::vector<std::string> ids, std::string group) {
    const services::ProfileService& service = *services_of(ctx).profile_service;
    return ipc::mapped(service.assign_group(ids, group), ipc::from_store_service_error);
  }
};

struct BatchCloneProfiles {
  static constexpr std::string_view name = "batch_clone_profiles";
  static constexpr std::array<std::string_view, 1> keys = {"req"};
  using Args = std::tuple<dto::BatchCloneRequestDto>;
  using Reply = dto::BatchCloneSummaryDto;
  static constexpr ipc::Mode mode = ipc::Mode::Blocking;
  static ipc::CommandResult<Reply> run(const ipc::CommandContext& ctx, dto::BatchCloneRequestDto req) {
    const services::ProfileService& service = *services_of(ctx).profile_service;
    return ipc::mapped(service.clone(req), ipc::from_store_service_error);
  }
};

struct FocusProfileWindow {
  static constexpr std::string_view name = "focus_profile_window";
  static constexpr std::array<std::string_view, 1> keys = {"profileId"};
  using Args = std::tuple<std::string>;
  using Reply = void;
  static constexpr ipc::Mode mode = ipc::Mode::Blocking;
  static ipc::CommandResult<Reply> run(const ipc::CommandContext& ctx, std::string id) {
    const auto activity = services_of(ctx).activity;
    services::PlatformWindows windows;
    return ipc::mapped(services::focus_profile_window(*activity, windows, id), ipc::from_system_error);
  }
};

struct TileBrowserWindows {
  static constexpr std::string_view name = "tile_browser_windows";
  static constexpr std::array<std::string_view, 1> keys = {"profileIds"};
  using Args = std::tuple<std::vector<std::string>>;
  using Reply = std::uint32_t;
  static constexpr ipc::Mode mode = ipc::Mode::Blocking;
  static ipc::CommandResult<Reply> run(const ipc::CommandContext& ctx, std::vector<std::string> ids) {
    const auto activity = services_of(ctx).activity;
    services::PlatformWindows windows;
    return ipc::mapped(services::tile_browser_windows(*activity, windows, ids), ipc::from_system_error);
  }
};

}  // namespace

constexpr ipc::CommandEntry kListProfiles = ipc::command_entry<ListProfiles>();
constexpr ipc::CommandEntry kGetProfile = ipc::command_entry<GetProfile>();
constexpr ipc::CommandEntry kCreateProfile = ipc::command_entry<CreateProfile>();
constexpr ipc::CommandEntry kUpdateProfile = ipc::command_entry<UpdateProfile>();
constexpr ipc::CommandEntry kDeleteProfiles = ipc::command_entry<DeleteProfiles>();
constexpr ipc::CommandEntry kBatchImportProfiles = ipc::command_entry<BatchImportProfiles>();
constexpr ipc::CommandEntry kParseXlsxTable = ipc::command_entry<ParseXlsxTable>();
constexpr ipc::CommandEntry kExportProfilesCsv = ipc::command_entry<ExportProfilesCsv>();
constexpr ipc::CommandEntry kBatchAssignGroup = ipc::command_entry<BatchAssignGroup>();
constexpr ipc::CommandEntry kBatchCloneProfiles = ipc::command_entry<BatchCloneProfiles>();
constexpr ipc::CommandEntry kFocusProfileWindow = ipc::command_entry<FocusProfileWindow>();
constexpr ipc::CommandEntry kTileBrowserWindows = ipc::command_entry<TileBrowserWindows>();

}  // namespace brindlecrest::desktop::commands
