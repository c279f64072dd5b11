// The commands of this family are declared here with their arguments and replies; those
// whose service is not part of this build yet answer that they are not available.

#include "desktop/commands/workflow_commands.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/value.hpp"
#include "desktop/dto/run_records.hpp"
#include "proto/codec/workflow_forms.hpp"
#include "proto/record_tables.hpp"
#include "proto/workflow.hpp"

namespace brindlecrest::desktop::commands {

namespace {

namespace dto = desktop::dto;

struct SaveWorkflow {
  static constexpr std::string_view name = "save_workflow";
  static constexpr std::array<std::string_view, 1> keys = {"workflow"};
  using Args = std::tuple<proto::codec::DefinitionForm>;
  using Reply = proto::WorkflowDefinition;
};

struct GetWorkflow {
  static constexpr std::string_view name = "get_workflow";
  static constexpr std::array<std::string_view, 1> keys = {"id"};
  using Args = std::tuple<std::string>;
  using Reply = proto::WorkflowDefinition;
};

struct ListWorkflows {
  static constexpr std::string_view name = "list_workflows";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = std::vector<proto::WorkflowDefinition>;
};

struct DeleteWorkflow {
  static constexpr std::string_view name = "delete_workflow";
  static constexpr std::array<std::string_view, 1> keys = {"id"};
  using Args = std::tuple<std::string>;
  using Reply = void;
};

struct ExecuteWorkflow {
  static constexpr std::string_view name = "execute_workflow";
  static constexpr std::array<std::string_view, 4> keys = {"profileId", "workflowId", "workflow", "parameters"};
  using Args = std::tuple<std::string, std::optional<std::string>, std::optional<proto::codec::DefinitionForm>,
                          std::optional<std::map<std::string, core::json::Value>>>;
  using Reply = dto::RunSummaryDto;
};

struct ExportWorkflowPackage {
  static constexpr std::string_view name = "export_workflow_package";
  static constexpr std::array<std::string_view, 2> keys = {"id", "workflow"};
  using Args = std::tuple<std::optional<std::string>, std::optional<proto::codec::DefinitionForm>>;
  using Reply = std::string;
};

struct ImportWorkflowPackage {
  static constexpr std::string_view name = "import_workflow_package";
  static constexpr std::array<std::string_view, 2> keys = {"jsonContent", "content"};
  using Args = std::tuple<std::optional<std::string>, std::optional<std::string>>;
  using Reply = proto::WorkflowDefinition;
};

struct ValidateWorkflow {
  static constexpr std::string_view name = "validate_workflow";
  static constexpr std::array<std::string_view, 1> keys = {"workflow"};
  using Args = std::tuple<proto::codec::DefinitionForm>;
  using Reply = bool;
};

struct GetRunSummary {
  static constexpr std::string_view name = "get_run_summary";
  static constexpr std::array<std::string_view, 1> keys = {"runId"};
  using Args = std::tuple<std::string>;
  using Reply = dto::RunSummaryDto;
};

struct CancelRun {
  static constexpr std::string_view name = "cancel_run";
  static constexpr std::array<std::string_view, 1> keys = {"runId"};
  using Args = std::tuple<std::string>;
  using Reply = void;
};

struct GetRunEvents {
  static constexpr std::string_view name = "get_run_events";
  static constexpr std::array<std::string_view, 3> keys = {"runId", "fromSeq", "limit"};
  using Args = std::tuple<std::string, std::optional<std::int64_t>, std::optional<std::uint32_t>>;
  using Reply = dto::RunEventsDto;
};

struct ListActiveRuns {
  static constexpr std::string_view name = "list_active_runs";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = std::vector<dto::ActiveRunDto>;
};

}  // namespace

constexpr ipc::CommandEntry kSaveWorkflow = ipc::command_entry<SaveWorkflow>();
constexpr ipc::CommandEntry kGetWorkflow = ipc::command_entry<GetWorkflow>();
constexpr ipc::CommandEntry kListWorkflows = ipc::command_entry<ListWorkflows>();
constexpr ipc::CommandEntry kDeleteWorkflow = ipc::command_entry<DeleteWorkflow>();
constexpr ipc::CommandEntry kExecuteWorkflow = ipc::command_entry<ExecuteWorkflow>();
constexpr ipc::CommandEntry kExportWorkflowPackage = ipc::command_entry<ExportWorkflowPackage>();
constexpr ipc::CommandEntry kImportWorkflowPackage = ipc::command_entry<ImportWorkflowPackage>();
constexpr ipc::CommandEntry kValidateWorkflow = ipc::command_entry<ValidateWorkflow>();
constexpr ipc::CommandEntry kGetRunSummary = ipc::command_entry<GetRunSummary>();
constexpr ipc::CommandEntry kCancelRun = ipc::command_entry<CancelRun>();
constexpr ipc::CommandEntry kGetRunEvents = ipc::command_entry<GetRunEvents>();
constexpr ipc::CommandEntry kListActiveRuns = ipc::command_entry<ListActiveRuns>();

}  // namespace brindlecrest::desktop::commands
