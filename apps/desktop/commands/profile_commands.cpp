// The commands of this family are declared here with their arguments and replies; those
// whose service is not part of this build yet answer that they are not available.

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

namespace brindlecrest::desktop::commands {

namespace {

namespace dto = desktop::dto;

struct ListProfiles {
  static constexpr std::string_view name = "list_profiles";
  static constexpr std::array<std::string_view, 1> keys = {"query"};
  using Args = std::tuple<dto::ProfileQuery>;
  using Reply = dto::ProfileListResponse;
};

struct GetProfile {
  static constexpr std::string_view name = "get_profile";
  static constexpr std::array<std::string_view, 1> keys = {"profileId"};
  using Args = std::tuple<std::string>;
  using Reply = dto::ProfileDto;
};

struct CreateProfile {
  static constexpr std::string_view name = "create_profile";
  static constexpr std::array<std::string_view, 1> keys = {"req"};
  using Args = std::tuple<dto::CreateProfileDto>;
  using Reply = dto::ProfileDto;
};

struct UpdateProfile {
  static constexpr std::string_view name = "update_profile";
  static constexpr std::array<std::string_view, 1> keys = {"req"};
  using Args = std::tuple<dto::UpdateProfileDto>;
  using Reply = dto::ProfileDto;
};

struct DeleteProfiles {
  static constexpr std::string_view name = "delete_profiles";
  static constexpr std::array<std::string_view, 1> keys = {"profileIds"};
  using Args = std::tuple<std::vector<std::string>>;
  using Reply = std::uint32_t;
};

struct BatchImportProfiles {
  static constexpr std::string_view name = "batch_import_profiles";
  static constexpr std::array<std::string_view, 1> keys = {"rows"};
  using Args = std::tuple<std::vector<dto::ImportProfileDto>>;
  using Reply = dto::ImportSummary;
};

struct ParseXlsxTable {
  static constexpr std::string_view name = "parse_xlsx_table";
  static constexpr std::array<std::string_view, 1> keys = {"fileBytes"};
  using Args = std::tuple<std::vector<std::uint8_t>>;
  using Reply = dto::SpreadsheetTableDto;
  static constexpr std::string_view doc = " Parses the first worksheet of an `.xlsx` workbook into a header-keyed text table.";
};

struct ExportProfilesCsv {
  static constexpr std::string_view name = "export_profiles_csv";
  static constexpr std::array<std::string_view, 1> keys = {"profileIds"};
  using Args = std::tuple<std::optional<std::vector<std::string>>>;
  using Reply = std::string;
};

struct BatchAssignGroup {
  static constexpr std::string_view name = "batch_assign_group";
  static constexpr std::array<std::string_view, 2> keys = {"profileIds", "groupName"};
  using Args = std::tuple<std::vector<std::string>, std::string>;
  using Reply = std::uint32_t;
};

struct BatchCloneProfiles {
  static constexpr std::string_view name = "batch_clone_profiles";
  static constexpr std::array<std::string_view, 1> keys = {"req"};
  using Args = std::tuple<dto::BatchCloneRequestDto>;
  using Reply = dto::BatchCloneSummaryDto;
};

struct FocusProfileWindow {
  static constexpr std::string_view name = "focus_profile_window";
  static constexpr std::array<std::string_view, 1> keys = {"profileId"};
  using Args = std::tuple<std::string>;
  using Reply = void;
};

struct TileBrowserWindows {
  static constexpr std::string_view name = "tile_browser_windows";
  static constexpr std::array<std::string_view, 1> keys = {"profileIds"};
  using Args = std::tuple<std::vector<std::string>>;
  using Reply = std::uint32_t;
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
