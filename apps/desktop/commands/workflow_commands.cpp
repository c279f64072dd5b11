// The commands of this family: argument checks and replies here, the work in the workflow
// service.

#include "desktop/commands/workflow_commands.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/json/value.hpp"
#include "desktop/commands/error.hpp"
#include "desktop/commands/helpers.hpp"
#include "desktop/commands/state_services.hpp"
#include "desktop/dto/event_payloads.hpp"
#include "desktop/dto/run_records.hpp"
#include "desktop/services/runs/workflow_runs.hpp"
#include "desktop/shell/application.hpp"
#include "platform/app_paths.hpp"
#include "storage/run_event.hpp"
#include "proto/codec/workflow_forms.hpp"
#include "proto/record_tables.hpp"
#include "proto/workflow.hpp"

namespace brindlecrest::desktop::commands {

namespace {

namespace dto = desktop::dto;
using boost::asio::awaitable;
using ipc::CommandContext;
using ipc::CommandResult;
using services::WorkflowRunsError;

// The service, built once with the others; bodies keep a share of it while they await it.
std::shared_ptr<services::WorkflowRuns> workflow_runs(const CommandContext& ctx) {
  return services_of(ctx).workflow_runs;
}

template <class T>
CommandResult<T> reply(services::WorkflowRunsResult<T> r) {
  if (!r) return core::Err(ipc::from_workflow_runs_error(r.error()));
  if constexpr (std::is_void_v<T>) return {};
  else return std::move(r).value();
}

// Only the run service writes a run's status; a text it never writes means the store was changed
// behind its back, and is said as such rather than passed on as a status the front end cannot know.
CommandResult<dto::RunStatus> run_status(const std::string& run_id, const std::string& text) {
  if (auto status = dto::run_status_from(text)) return *status;
  return core::Err(dto::AppErrorDto::internal("Run '" + run_id + "' has an unknown status '" + text + "'"));
}

CommandResult<dto::RunSummaryDto> summary_dto(const app::RunSummary& s) {
  auto status = run_status(s.run_id, s.status);
  if (!status) return core::Err(std::move(status).error());
  dto::RunSummaryDto out{s.run_id, s.workflow_id, *status, s.created_at, s.updated_at, s.workflow_name, std::nullopt};
  if (s.steps) {
    out.steps.emplace();
    for (const auto& step : *s.steps)
      out.steps->push_back({step.step_id, step.workflow_id, step.node_type, step.label, step.disabled});
  }
  return out;
}

// The page as the journal has it, each step's entry with the step's label as the run ran it
// ("step_label"), when the run kept its steps and the step had one.
std::string events_with_labels(const std::vector<storage::RunEvent>& events,
                               const services::WorkflowRunsResult<app::RunSummary>& summary) {
  std::map<std::string, std::string, std::less<>> labels;
  if (summary && summary->steps) {
    for (const auto& step : *summary->steps)
      if (step.label) labels.try_emplace(step.step_id, *step.label);
  }
  if (labels.empty()) return storage::RunEvent::serialize_list(events);
  namespace rp = storage::run_payload;
  std::string out = "[";
  for (const auto& e : events) {
    if (out.size() > 1) out += ',';
    const std::string* step_id = std::visit(
        [](const auto& p) -> const std::string* {
          using P = std::decay_t<decltype(p)>;
          if constexpr (std::is_same_v<P, rp::StepStarted> || std::is_same_v<P, rp::StepCompleted> ||
                        std::is_same_v<P, rp::StepFailed>)
            return &p.step_id;
          else return nullptr;
        },
        e.payload.value);
    const auto label = step_id ? labels.find(*step_id) : labels.end();
    if (label == labels.end()) {
      out += e.serialize();
      continue;
    }
    core::json::Value v = e.to_value();
    v.set("step_label", label->second);
    out += core::json::write_compact(v);
  }
  return out + "]";
}

struct SaveWorkflow {
  static constexpr std::string_view name = "save_workflow";
  // `editedFrom`: the `updated_at` of the stored version the workflow was edited from; a save
  // from another version than the stored one is refused (WorkflowChanged). Without it the stored
  // one is replaced.
  static constexpr std::array<std::string_view, 2> keys = {"workflow", "editedFrom"};
  using Args = std::tuple<proto::codec::DefinitionForm, std::optional<std::string>>;
  using Reply = proto::WorkflowDefinition;
  static awaitable<CommandResult<Reply>> run(const CommandContext& ctx, proto::codec::DefinitionForm form,
                                             std::optional<std::string> edited_from) {
    auto service = workflow_runs(ctx);
    proto::WorkflowDefinition definition = std::move(form).into_definition();
    co_return reply(co_await service->save(std::move(definition), std::move(edited_from)));
  }
};

struct GetWorkflow {
  static constexpr std::string_view name = "get_workflow";
  static constexpr std::array<std::string_view, 1> keys = {"id"};
  using Args = std::tuple<std::string>;
  using Reply = proto::WorkflowDefinition;
  static awaitable<CommandResult<Reply>> run(const CommandContext& ctx, std::string id) {
    auto service = workflow_runs(ctx);
    co_return reply(co_await service->get(std::move(id)));
  }
};

struct ListWorkflows {
  static constexpr std::string_view name = "list_workflows";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = std::vector<proto::WorkflowDefinition>;
  static awaitable<CommandResult<Reply>> run(const CommandContext& ctx) {
    auto service = workflow_runs(ctx);
    co_return reply(co_await service->list());
  }
};

struct DeleteWorkflow {
  static constexpr std::string_view name = "delete_workflow";
  static constexpr std::array<std::string_view, 1> keys = {"id"};
  using Args = std::tuple<std::string>;
  using Reply = void;
  static awaitable<CommandResult<Reply>> run(const CommandContext& ctx, std::string id) {
    auto service = workflow_runs(ctx);
    co_return reply(co_await service->remove(std::move(id)));
  }
};

struct ExecuteWorkflow {
  static constexpr std::string_view name = "execute_workflow";
  // `editedFrom` as for save_workflow, for a sent workflow that is stored before its run.
  static constexpr std::array<std::string_view, 5> keys = {"profileId", "workflowId", "workflow", "parameters",
                                                           "editedFrom"};
  using Args = std::tuple<std::string, std::optional<std::string>, std::optional<proto::codec::DefinitionForm>,
                          std::optional<std::map<std::string, core::json::Value>>, std::optional<std::string>>;
  using Reply = dto::RunSummaryDto;
  static awaitable<CommandResult<Reply>> run(const CommandContext& ctx, std::string profile_id,
                                             std::optional<std::string> workflow_id,
                                             std::optional<proto::codec::DefinitionForm> form,
                                             std::optional<std::map<std::string, core::json::Value>> parameters,
                                             std::optional<std::string> edited_from) {
    auto service = workflow_runs(ctx);
    std::optional<proto::WorkflowDefinition> definition;
    if (form) definition = std::move(*form).into_definition();
    std::map<std::string, core::json::Value> values;
    if (parameters) values = std::move(*parameters);
    auto started = co_await service->execute(std::move(profile_id), std::move(workflow_id), std::move(definition),
                                            std::move(values), events_of(ctx), std::move(edited_from));
    if (!started) co_return core::Err(ipc::from_workflow_runs_error(started.error()));
    co_return summary_dto(*started);
  }
};

struct ExportWorkflowPackage {
  static constexpr std::string_view name = "export_workflow_package";
  static constexpr std::array<std::string_view, 2> keys = {"id", "workflow"};
  using Args = std::tuple<std::optional<std::string>, std::optional<proto::codec::DefinitionForm>>;
  using Reply = std::string;
  static awaitable<CommandResult<Reply>> run(const CommandContext& ctx, std::optional<std::string> id,
                                             std::optional<proto::codec::DefinitionForm> form) {
    auto service = workflow_runs(ctx);
    std::optional<proto::WorkflowDefinition> sent;
    if (form) sent = std::move(*form).into_definition();
    co_return reply(co_await service->export_package(std::move(id), std::move(sent)));
  }
};

// Said with every import: a matching checksum shows the text arrived whole, not who wrote it.
constexpr std::string_view kImportNotice =
    "The package checksum shows only that the package is intact, not where it came from. The imported workflow "
    "runs with restricted rights until you save it as your own.";

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// The notice, and what the import left for the user to do.
std::string import_notice(const services::ImportedWorkflow& imported) {
  std::string notice(kImportNotice);
  if (!imported.script_steps.empty()) {
    notice += " Its script steps (" + joined(imported.script_steps) +
              ") keep it from running until then: open it in the studio, read them and save it.";
  }
  if (!imported.unset_secrets.empty()) {
    notice += " The values of its secret parameters (" + joined(imported.unset_secrets) +
              ") were not imported: enter them in the workflow's parameters, or when you run it.";
  }
  return notice;
}

struct ImportWorkflowPackage {
  static constexpr std::string_view name = "import_workflow_package";
  static constexpr std::array<std::string_view, 3> keys = {"jsonContent", "content", "replace"};
  using Args = std::tuple<std::optional<std::string>, std::optional<std::string>, std::optional<bool>>;
  using Reply = dto::ImportedPackageDto;
  static awaitable<CommandResult<Reply>> run(const CommandContext& ctx, std::optional<std::string> json_content,
                                             std::optional<std::string> content, std::optional<bool> replace) {
    std::optional<std::string> text = json_content ? std::move(json_content) : std::move(content);
    if (!text) co_return core::Err(dto::AppErrorDto::invalid_input("Package JSON content must be provided"));
    auto service = workflow_runs(ctx);
    auto stored = co_await service->import_package(std::move(*text), replace.value_or(false));
    if (!stored) co_return core::Err(ipc::from_workflow_runs_error(stored.error()));
    std::string notice = import_notice(*stored);
    co_return Reply{std::move(stored->definition), std::move(notice)};
  }
};

struct ValidateWorkflow {
  static constexpr std::string_view name = "validate_workflow";
  static constexpr std::array<std::string_view, 1> keys = {"workflow"};
  using Args = std::tuple<proto::codec::DefinitionForm>;
  using Reply = bool;
  static awaitable<CommandResult<Reply>> run(const CommandContext& ctx, proto::codec::DefinitionForm form) {
    auto service = workflow_runs(ctx);
    proto::WorkflowDefinition definition = std::move(form).into_definition();
    co_return reply(co_await service->validate(std::move(definition)));
  }
};

struct GetRunSummary {
  static constexpr std::string_view name = "get_run_summary";
  static constexpr std::array<std::string_view, 1> keys = {"runId"};
  using Args = std::tuple<std::string>;
  using Reply = dto::RunSummaryDto;
  static awaitable<CommandResult<Reply>> run(const CommandContext& ctx, std::string run_id) {
    auto service = workflow_runs(ctx);
    auto s = co_await service->summary(std::move(run_id));
    if (!s) co_return core::Err(ipc::from_workflow_runs_error(s.error()));
    co_return summary_dto(*s);
  }
};

struct CancelRun {
  static constexpr std::string_view name = "cancel_run";
  static constexpr std::array<std::string_view, 1> keys = {"runId"};
  using Args = std::tuple<std::string>;
  using Reply = void;
  static awaitable<CommandResult<Reply>> run(const CommandContext& ctx, std::string run_id) {
    auto service = workflow_runs(ctx);
    co_return reply(co_await service->cancel(std::move(run_id)));
  }
};

struct GetRunEvents {
  static constexpr std::string_view name = "get_run_events";
  static constexpr std::array<std::string_view, 3> keys = {"runId", "fromSeq", "limit"};
  using Args = std::tuple<std::string, std::optional<std::int64_t>, std::optional<std::uint32_t>>;
  using Reply = dto::RunEventsDto;
  static awaitable<CommandResult<Reply>> run(const CommandContext& ctx, std::string run_id,
                                             std::optional<std::int64_t> from_seq, std::optional<std::uint32_t> limit) {
    auto service = workflow_runs(ctx);
    if (from_seq.value_or(0) < 0) co_return core::Err(dto::AppErrorDto::invalid_input("fromSeq must not be negative"));
    auto page = co_await service->events(run_id, from_seq.value_or(0), limit.value_or(100));
    if (!page) co_return core::Err(ipc::from_workflow_runs_error(page.error()));
    auto reading = service->summary(run_id);
    const auto summary = co_await std::move(reading);
    Reply out;
    out.events_json = events_with_labels(page->events, summary);
    out.next_seq = page->events.empty() ? 0 : page->events.back().sequence + 1;
    co_return out;
  }
};

struct ListActiveRuns {
  static constexpr std::string_view name = "list_active_runs";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = std::vector<dto::ActiveRunDto>;
  static awaitable<CommandResult<Reply>> run(const CommandContext& ctx) {
    Reply out;
    for (const auto& r : workflow_runs(ctx)->active()) {
      auto status = run_status(r.run_id, r.status);
      if (!status) co_return core::Err(std::move(status).error());
      out.push_back(dto::ActiveRunDto{r.run_id, r.workflow_id, r.profile_id.value_or(""), *status, r.started_at,
                                      r.workflow_name, r.step_count});
    }
    co_return out;
  }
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
