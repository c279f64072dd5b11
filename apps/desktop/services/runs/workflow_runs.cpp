/*
 * Stores, imports, exports and deletes workflows and starts, reads and cancels their runs, all
 * through one shared run service. An id used for a lookup or a save is first checked as a path
 * component, and stored workflows are read and written in blocking jobs that the coroutine awaits.
 * Saving, deleting, replacing and starting also need a permit from the gate, which must outlive
 * the work it covers. Starting a run goes in a fixed order: reserve the profile, claim its
 * browser, settle the definition, get the permit, prepare the variables, then hand a worker to the
 * service. The worker reaches the page through a small adapter and reports back through two
 * callbacks, one for node status and one for the journal.
 */
#include "desktop/services/runs/workflow_runs.hpp"

#include <fmt/format.h>

#include "app/agent/watched_page.hpp"
#include "app/workflow_run_worker.hpp"
#include "browser/cdp/page.hpp"
#include "browser/workflow/conditions.hpp"
#include "core/async/runtime.hpp"
#include "core/crypto.hpp"
#include "core/time.hpp"
#include "core/json/value.hpp"
#include "core/log/log.hpp"
#include "proto/codec/package_json.hpp"
#include "proto/secret_parameters.hpp"
#include "core/text.hpp"
#include "desktop/dto/event_payloads.hpp"
#include "desktop/errors/texts.hpp"
#include "platform/path_component.hpp"
#include "storage/profile_repo.hpp"

namespace brindlecrest::desktop::services {

namespace asio = boost::asio;
namespace wf = browser::workflow;
using WorkflowRunsKind = WorkflowRunsError::Kind;

namespace {

// For refusals decided in this layer, where there is no run service error to convert; those go
// through WorkflowRunsError::of instead.
WorkflowRunsError local(WorkflowRunsKind kind, std::string text) {
  return WorkflowRunsError{kind, std::move(text), std::nullopt};
}

// A blocking job's answer; a job that cannot be joined is an internal error. Callers spawn and
// join step by step (g++ 12, core/async/runtime.hpp).
template <class R, class J>
R joined_result(J joined) {
  // Two results are nested here: the outer one tells whether the job could be joined, the inner
  // one is the job's own answer. An outer failure becomes an Internal error of type R; otherwise
  // the inner result passes through unchanged, error or not.
  if (!joined) return core::Err(local(WorkflowRunsKind::Internal, "Task join error: " + joined.error().display()));
  return std::move(*joined);
}

// Leaves the answer in bc_result_ in the caller's own scope. The three names are fixed, so it fits
// once per scope, and it only works inside a coroutine because it contains co_await. The job is
// moved from and must not be used afterwards.
#define BC_RUN_BLOCKING(T, job)                                              \
  auto bc_task_ = core::async::spawn_blocking(std::move(job));               \
  auto bc_joined_ = co_await bc_task_.join();                                \
  auto bc_result_ = joined_result<WorkflowRunsResult<T>>(std::move(bc_joined_))

// The same steps as the macro, as a coroutine. It suits execute, which runs several jobs in one
// scope and would otherwise declare the macro's names more than once.
template <class T, class J>
asio::awaitable<WorkflowRunsResult<T>> run_blocking(J job) {
  // The job is moved into the task, so whatever it captured by value lives as long as the job
  // needs it, independent of this frame.
  auto task = core::async::spawn_blocking(std::move(job));
  auto joined = co_await task.join();
  co_return joined_result<WorkflowRunsResult<T>>(std::move(joined));
}

// The field name only serves the error text. Callers that accept a blank id, such as store and
// import_package, test for blankness first and come here only with a real one.
WorkflowRunsResult<void> checked_id(std::string_view value, std::string_view field) {
  if (auto ok = platform::validate_path_component(value, field); !ok) {
    return core::Err(WorkflowRunsError::of(app::RunServiceError::sandbox(ok.error().display()), ""));
  }
  return {};
}

// The profile's page for the run worker, with the page service's refusal as its text.
class RunPages final : public app::RunPageSource {
 public:
  // The pointer may be null; both connecting methods then answer Unavailable instead of using it.
  explicit RunPages(std::shared_ptr<const ProfilePages> pages) : pages_(std::move(pages)) {}

  asio::awaitable<core::Result<std::shared_ptr<browser::cdp::CdpClient>, app::RunPageError>> connect(
      std::string profile_id) override {
    using RunKind = app::RunPageError::Kind;
    // Without a page service there can be no session, so this gives the same kind as a profile
    // that is not running. The text is built while profile_id still holds its value; the call
    // below moves it away.
    if (!pages_) {
      co_return core::Err(app::RunPageError{RunKind::Unavailable,
                                            "Profile " + profile_id + " is not running or no CDP session found"});
    }
    auto connecting = pages_->connect(std::move(profile_id));
    auto page = co_await std::move(connecting);
    if (!page) {
      // The page service answers Conflict when there is nothing to connect to.
      const auto kind = page.error().kind == ProfilePageError::Kind::Conflict ? RunKind::Unavailable : RunKind::Failed;
      co_return core::Err(app::RunPageError{kind, page.error().display()});
    }
    co_return std::move(*page);
  }

  asio::awaitable<core::Result<AssistantPage, app::RunPageError>> assistant_page(std::string profile_id) override {
    using RunKind = app::RunPageError::Kind;
    // Same rule as in connect: a null service counts as a profile with nothing to connect to.
    if (!pages_) {
      co_return core::Err(app::RunPageError{RunKind::Unavailable,
                                            "Profile " + profile_id + " is not running or no CDP session found"});
    }
    auto opening = pages_->assistant_page(std::move(profile_id));
    auto tab = co_await std::move(opening);
    if (!tab) {
      // Conflict maps to Unavailable and every other kind to Failed, as in connect. The two
      // mappings have to stay alike, or the same refusal would reach the run as different kinds.
      const auto kind = tab.error().kind == ProfilePageError::Kind::Conflict ? RunKind::Unavailable : RunKind::Failed;
      co_return core::Err(app::RunPageError{kind, tab.error().display()});
    }
    // The client and its document fence travel together, since drive takes a fence along with the
    // page it follows.
    co_return AssistantPage{std::move(tab->client), std::move(tab->fence)};
  }

  asio::awaitable<std::shared_ptr<app::DrivenPage>> drive(std::shared_ptr<browser::cdp::CdpClient> page,
                                                          std::string profile_id, std::string what,
                                                          std::shared_ptr<browser::cdp::DocumentFence> fence) override {
    // All four arguments are moved on, so the followed page takes over this call's shares of the
    // client and the fence.
    auto following = app::agent::WatchedPage::follow(std::move(page), std::move(profile_id), std::move(what),
                                                     std::move(fence));
    co_return co_await std::move(following);
  }

 private:
  std::shared_ptr<const ProfilePages> pages_;
};

// Skipped leaves the switch by break and shares the final return, so a value outside the four
// named ones is also reported as Skipped. With no default label, a compiler that checks enum
// switches can point out a newly added status.
dto::NodeState node_state(wf::NodeRunStatus status) {
  switch (status) {
    case wf::NodeRunStatus::Running:
      return dto::NodeState::Running;
    case wf::NodeRunStatus::Success:
      return dto::NodeState::Success;
    case wf::NodeRunStatus::Failed:
      return dto::NodeState::Failed;
    case wf::NodeRunStatus::Skipped:
      break;
  }
  return dto::NodeState::Skipped;
}

}  // namespace

WorkflowRuns::WorkflowRuns(WorkflowRunsDeps deps) : deps_(std::move(deps)) {}

// Success carries a permit that lasts as long as the caller keeps the pointer. Callers hold it in
// a coroutine local, so it stays in force across their co_awaits and is dropped on every return
// path. Without a gate the answer is success with an empty pointer, so callers test the result,
// not the pointer.
WorkflowRunsResult<std::shared_ptr<void>> WorkflowRuns::gate(dto::GatedAction action, dto::ActionTarget target) const {
  if (!deps_.begin_action) return std::shared_ptr<void>();
  auto permit = deps_.begin_action(action, target);
  if (!permit) return core::Err(local(WorkflowRunsKind::Conflict, permit.error().display()));
  return std::move(permit).value();
}

asio::awaitable<WorkflowRunsResult<proto::WorkflowDefinition>> WorkflowRuns::save(proto::WorkflowDefinition definition,
                                                                                 std::optional<std::string> edited_from) {
  co_return co_await store(std::move(definition), std::move(edited_from));
}

asio::awaitable<WorkflowRunsResult<proto::WorkflowDefinition>> WorkflowRuns::store(proto::WorkflowDefinition definition,
                                                                                  std::optional<std::string> edited_from) {
  // A blank id gets "flow-" and the first 8 characters of a random UUID, for example
  // "flow-3fa85f64". Only an id that was sent needs the path check.
  if (core::is_blank(definition.id.text())) {
    definition.id = proto::WorkflowId("flow-" + core::random_uuid_v4().substr(0, 8));
  } else if (auto ok = checked_id(definition.id.text(), "workflow_id"); !ok) {
    co_return core::Err(ok.error());
  }
  if (core::is_blank(definition.name))
    co_return core::Err(local(WorkflowRunsKind::InvalidInput, "Workflow name cannot be empty"));
  // One timestamp serves both fields, so a definition sent without created_at is stored with
  // created_at equal to updated_at. A created_at that was sent is kept, while updated_at is always
  // replaced.
  const std::string now = core::rfc3339_utc(std::chrono::system_clock::now());
  if (core::is_blank(definition.created_at)) definition.created_at = now;
  definition.updated_at = now;
  if (core::is_blank(definition.author)) definition.author = "Brindlecrest User";
  // Has to come after the last change to the definition in this function, so that the checksum is
  // taken from the values that get saved.
  definition.update_checksum();
  // Copied out because the definition is moved into the job below, while the gate and the log line
  // still need the id.
  const std::string id = definition.id.text();

  // The permit sits in this coroutine's frame until the job has been joined, so it covers the
  // whole save and not just its start.
  auto permit = gate(dto::GatedAction::EditWorkflow, dto::ActionTarget{.workflow_id = id});
  if (!permit) co_return core::Err(permit.error());
  auto runs = deps_.runs;
  // The job owns its inputs and a share of the service and does not capture this object.
  auto job = [runs, definition = std::move(definition),
              edited_from = std::move(edited_from)]() -> WorkflowRunsResult<proto::WorkflowDefinition> {
    if (auto ok = app::validate_workflow_ids(definition); !ok) {
      return core::Err(WorkflowRunsError::of(ok.error(), "Workflow validation error"));
    }
    // Repeats the definition's own fields, so it must be built after the defaults above are filled
    // in.
    const app::WorkflowMetadata metadata{definition.name, definition.description, definition.author,
                                         definition.created_at, definition.updated_at};
    // Saved by the user: from now on it is the user's own and gets the full grant.
    auto saved = runs->save_workflow(definition, metadata, app::WorkflowOrigin::User, edited_from);
    if (!saved) return core::Err(WorkflowRunsError::of(saved.error(), "Failed to save workflow"));
    return std::move(saved->definition);
  };
  BC_RUN_BLOCKING(proto::WorkflowDefinition, job);
  // Only a finished save is logged, with the name as stored. A failed one is returned to the
  // caller without a log line.
  if (bc_result_) {
    core::log::info(app::kWorkflowRunTarget, "Workflow saved successfully",
                    {{"workflow_id", id}, {"name", bc_result_->name}});
  }
  co_return bc_result_;
}

asio::awaitable<WorkflowRunsResult<proto::WorkflowDefinition>> WorkflowRuns::get(std::string id) {
  if (auto ok = checked_id(id, "workflow_id"); !ok) co_return core::Err(ok.error());
  auto runs = deps_.runs;
  // Only the definition is handed out; the rest of the stored record, such as the content hash
  // that execute compares, stays here.
  auto job = [runs, id]() -> WorkflowRunsResult<proto::WorkflowDefinition> {
    auto stored = runs->get_workflow(id);
    if (!stored) return core::Err(WorkflowRunsError::of(stored.error(), "Failed to load workflow"));
    return std::move(stored->definition);
  };
  BC_RUN_BLOCKING(proto::WorkflowDefinition, job);
  co_return bc_result_;
}

asio::awaitable<WorkflowRunsResult<std::vector<proto::WorkflowDefinition>>> WorkflowRuns::list() {
  auto runs = deps_.runs;
  auto job = [runs]() -> WorkflowRunsResult<std::vector<proto::WorkflowDefinition>> {
        auto stored = runs->list_workflows();
        if (!stored) return core::Err(WorkflowRunsError::of(stored.error(), "Failed to list workflows"));
        std::vector<proto::WorkflowDefinition> out;
        out.reserve(stored->size());
        // Definitions are moved out in the order the service returned them. The list is all or
        // nothing: when the service fails, no partial list is returned.
        for (auto& s : *stored) out.push_back(std::move(s.definition));
        return out;
      };
  BC_RUN_BLOCKING(std::vector<proto::WorkflowDefinition>, job);
  co_return bc_result_;
}

asio::awaitable<WorkflowRunsResult<void>> WorkflowRuns::remove(std::string id) {
  if (auto ok = checked_id(id, "workflow_id"); !ok) co_return core::Err(ok.error());
  // Taken before the running check and kept until the delete has been joined, so the check and the
  // delete fall under the same permit.
  auto permit = gate(dto::GatedAction::DeleteWorkflow, dto::ActionTarget{.workflow_id = id});
  if (!permit) co_return core::Err(permit.error());
  // This check also stands when no gate is configured and the permit above is empty.
  if (deps_.runs->is_workflow_running(id)) {
    co_return core::Err(local(WorkflowRunsKind::Conflict, "Workflow " + id + " has a run in progress"));
  }
  auto runs = deps_.runs;
  auto job = [runs, id]() -> WorkflowRunsResult<void> {
    auto removed = runs->delete_workflow(id);
    if (!removed) return core::Err(WorkflowRunsError::of(removed.error(), "Failed to delete workflow"));
    return {};
  };
  BC_RUN_BLOCKING(void, job);
  co_return bc_result_;
}

// The answer is either true or an error carrying the reason; false is never returned. The graph is
// checked on the calling coroutine, with no blocking job and no look at stored workflows.
asio::awaitable<WorkflowRunsResult<bool>> WorkflowRuns::validate(proto::WorkflowDefinition definition) {
  auto checked = app::validate_workflow_graph(definition, proto::CapabilityGrant::unrestricted());
  if (!checked) co_return core::Err(WorkflowRunsError::of(checked.error(), "Workflow validation failed"));
  co_return true;
}

namespace {
// Shared by the import's size, gate, conflict and storage errors, so they open with the same
// words. A package that does not parse has its own text.
constexpr std::string_view kContext = "Failed to import workflow package";
}  // namespace

asio::awaitable<WorkflowRunsResult<std::string>> WorkflowRuns::export_package(
    std::optional<std::string> id, std::optional<proto::WorkflowDefinition> sent) {
  // When both an id and a definition are sent, the id wins and the definition is ignored.
  if (id) {
    if (auto ok = checked_id(*id, "workflow_id"); !ok) co_return core::Err(ok.error());
    auto runs = deps_.runs;
    // The id is copied into the job, which also needs it for the error text.
    auto job = [runs, id = *id]() -> WorkflowRunsResult<std::string> {
      auto text = runs->export_workflow_package(id);
      if (!text) return core::Err(WorkflowRunsError::of(text.error(), "Failed to export workflow package " + id));
      return std::move(text).value();
    };
    BC_RUN_BLOCKING(std::string, job);
    co_return bc_result_;
  }
  if (sent) co_return proto::codec::export_package(std::move(*sent));
  co_return core::Err(local(WorkflowRunsKind::InvalidInput, "Either id or workflow must be provided for export"));
}

asio::awaitable<WorkflowRunsResult<ImportedWorkflow>> WorkflowRuns::import_package(std::string text, bool replace) {
  // The size limit comes first, so an oversized text is refused before any parsing is done on it.
  if (auto sized = app::check_package_size(text); !sized) {
    co_return core::Err(WorkflowRunsError::of(sized.error(), std::string(kContext)));
  }
  // This parsed copy only supplies the id and the two lists for the user. The service is later
  // given the raw text again, and the definition returned is the one it stored.
  auto read = proto::codec::read_package(text);
  if (!read)
    co_return core::Err(
        local(WorkflowRunsKind::InvalidInput, "Failed to parse workflow package: " + read.error().display()));
  const std::string id = read->id.text();
  // A package without an id skips the path check, the gate and the conflict checks, as there is no
  // stored workflow it could name.
  if (!core::is_blank(id)) {
    if (auto ok = checked_id(id, "workflow_id"); !ok) co_return core::Err(ok.error());
  }
  ImportedWorkflow left;
  for (const auto& p : read->parameters) {
    // Only a secret that came with a default value is listed. A secret parameter declared without
    // one lost nothing in the import and is left out.
    if (p.default_value && proto::is_secret_parameter(p)) left.unset_secrets.push_back(p.name.text());
  }
  // Evaluate nodes are the script steps; their ids are gathered in package order.
  for (const auto& node : read->nodes) {
    if (node.kind.get_if<proto::NodeKind::Evaluate>()) left.script_steps.push_back(node.id.text());
  }
  // A replacement is an edit of the stored workflow: the gate keeps it from racing a run or a
  // save of the same id.
  std::shared_ptr<void> permit;
  if (!core::is_blank(id)) {
    auto allowed = gate(dto::GatedAction::EditWorkflow, dto::ActionTarget{.workflow_id = id});
    if (!allowed) {
      co_return core::Err(local(WorkflowRunsKind::Conflict, std::string(kContext) + ": " + allowed.error().display()));
    }
    permit = std::move(allowed).value();
  }
  auto runs = deps_.runs;
  auto job = [runs, id, replace, text = std::move(text)]() -> WorkflowRunsResult<proto::WorkflowDefinition> {
    if (!core::is_blank(id)) {
      // Asked inside the job, right before the import, while the permit is still held by the
      // waiting coroutine. The replace flag does not lift this refusal.
      if (runs->is_workflow_running(id)) {
        return core::Err(local(WorkflowRunsKind::Conflict, std::string(kContext) + ": Workflow " + id +
                                                               " has a run in progress and cannot be replaced"));
      }
      // With an id that is already stored, replace false ends in a Conflict and replace true goes
      // on to the import. The lookup is skipped altogether when replace is set.
      if (!replace && runs->get_workflow(id)) {
        return core::Err(local(
            WorkflowRunsKind::Conflict,
            std::string(kContext) + ": Workflow " + id + " already exists; import it with replace to overwrite it"));
      }
    }
    auto stored = runs->import_workflow_package(text);
    if (!stored) return core::Err(WorkflowRunsError::of(stored.error(), std::string(kContext)));
    return std::move(stored->definition);
  };
  BC_RUN_BLOCKING(proto::WorkflowDefinition, job);
  if (!bc_result_) co_return core::Err(bc_result_.error());
  core::log::info("brindlecrest::workflow", "Workflow package imported successfully",
                  {{"workflow_id", bc_result_->id.text()}, {"name", bc_result_->name}});
  // The lists were collected from the parsed package; the definition joins them only now, so the
  // caller sees it as stored.
  left.definition = std::move(bc_result_).value();
  co_return left;
}

asio::awaitable<WorkflowRunsResult<app::RunSummary>> WorkflowRuns::execute(
    std::string profile_id, std::optional<std::string> workflow_id, std::optional<proto::WorkflowDefinition> definition,
    std::map<std::string, core::json::Value> parameters,
    std::function<void(std::string_view event, std::string payload)> emit, std::optional<std::string> edited_from) {
  // Comes before anything is reserved or stored, so a start refused during shutdown leaves nothing
  // behind.
  if (deps_.stopping.is_cancelled()) {
    co_return core::Err(local(WorkflowRunsKind::Conflict, std::string(errors::kShuttingDown)));
  }
  // Checked even when a sent definition makes the id unused.
  if (workflow_id) {
    if (auto ok = checked_id(*workflow_id, "workflow_id"); !ok) co_return core::Err(ok.error());
  }
  const bool has_profile = !core::is_blank(profile_id);
  // Held from here for the run's life: the profile for this run alone, then its browser's
  // registry entry marked as driven by the workflow. Both go when the run (or this start) ends.
  std::shared_ptr<app::ProfileReservation> reservation;
  // Used only when there is no reservation to carry the guard. Either way a single owner holds the
  // claim, and an early return from here on releases it.
  std::optional<app::DriverGuard> driver;
  if (has_profile) {
    if (auto ok = checked_id(profile_id, "profile_id"); !ok) co_return core::Err(ok.error());
    if (deps_.reservations) {
      auto reserved = deps_.reservations->reserve(profile_id);
      if (!reserved) co_return core::Err(local(WorkflowRunsKind::Conflict, reserved.error().display()));
      reservation = std::make_shared<app::ProfileReservation>(std::move(reserved).value());
    }
    // Captures copies, not this object, because the claim runs in a blocking job.
    auto claim = [database = deps_.database, profile_id] {
      return app::browser_registry::claim_driven(database, profile_id, "workflow");
    };
    auto claim_task = core::async::spawn_blocking(std::move(claim));
    auto claimed = co_await claim_task.join();
    if (!claimed) {
      core::log::warn(app::kRegistryTarget, "The registry claim task failed to join",
                      {{"profile_id", profile_id}, {"error", claimed.error().display()}});
      co_return core::Err(local(WorkflowRunsKind::Conflict, "Could not claim the browser for this workflow"));
    }
    // Two layers again: the join was tested above, and here the claim itself may refuse with its
    // own text.
    if (!*claimed) co_return core::Err(local(WorkflowRunsKind::Conflict, std::move(*claimed).error()));
    // The reservation takes over the browser claim, so one object stands for both holds and they
    // are released together.
    if (reservation) reservation->set_driver(std::move(**claimed));
    else driver.emplace(std::move(**claimed));
  }

  // The definition to run. A sent one is stored first and then run by its id, so the run's grant
  // follows the stored origin like any other. One whose content is already stored is not saved
  // again: a batch sends the same stored workflow for every profile, and a save of a workflow
  // that runs is refused; nor does sending a workflow back make it the user's own.
  proto::WorkflowDefinition root;
  // A sent definition takes precedence over workflow_id, which has then only been checked for
  // form.
  if (definition) {
    // Tested before the save, so that an empty workflow is refused without being stored.
    if (definition->nodes.empty()) {
      co_return core::Err(local(WorkflowRunsKind::InvalidInput, "Cannot execute an empty workflow with 0 nodes"));
    }
    std::optional<proto::WorkflowDefinition> unchanged;
    // A blank id cannot match a stored workflow, so the lookup is skipped and store assigns a new
    // id.
    if (!core::is_blank(definition->id.text())) {
      if (auto ok = checked_id(definition->id.text(), "workflow_id"); !ok) co_return core::Err(ok.error());
      auto runs = deps_.runs;
      auto same = [runs, sent = *definition]() -> WorkflowRunsResult<std::optional<proto::WorkflowDefinition>> {
        auto stored = runs->get_workflow(sent.id.text());
        // A workflow that does not load and one whose hash differs both give an empty optional,
        // which leads to a save. On a match the stored definition is used in place of the sent
        // one, and edited_from plays no part.
        if (stored && stored->content_hash == sent.content_hash()) {
          return std::optional<proto::WorkflowDefinition>(std::move(stored->definition));
        }
        return std::optional<proto::WorkflowDefinition>();
      };
      auto looking = run_blocking<std::optional<proto::WorkflowDefinition>>(std::move(same));
      auto found = co_await std::move(looking);
      if (!found) co_return core::Err(found.error());
      unchanged = std::move(found).value();
    }
    if (unchanged) {
      root = std::move(*unchanged);
    } else {
      // The save takes its own EditWorkflow permit and drops it before returning, so it is gone by
      // the time the start asks for a permit below.
      auto stored = co_await store(std::move(*definition), std::move(edited_from));
      if (!stored) co_return core::Err(stored.error());
      root = std::move(stored).value();
    }
  } else if (workflow_id) {
    auto runs = deps_.runs;
    auto job = [runs, id = *workflow_id]() -> WorkflowRunsResult<proto::WorkflowDefinition> {
      auto stored = runs->get_workflow(id);
      if (!stored) return core::Err(WorkflowRunsError::of(stored.error(), "Workflow " + id + " not found"));
      return std::move(stored->definition);
    };
    BC_RUN_BLOCKING(proto::WorkflowDefinition, job);
    if (!bc_result_) co_return core::Err(bc_result_.error());
    root = std::move(bc_result_).value();
    // A stored workflow can only be tested for emptiness after it has been loaded, hence the
    // second check with the same text.
    if (root.nodes.empty()) {
      co_return core::Err(local(WorkflowRunsKind::InvalidInput, "Cannot execute an empty workflow with 0 nodes"));
    }
  } else {
    co_return core::Err(local(WorkflowRunsKind::InvalidInput, "Either workflow or workflow_id must be specified"));
  }
  const std::string flow_id = root.id.text();

  // A blank profile is refused here: no run ever starts without one.
  dto::ActionTarget target;
  // A blank profile leaves the target's profile unset, so the gate can tell it from a real id.
  // Without a gate, the next check makes the refusal.
  if (has_profile) target.profile_id = profile_id;
  target.workflow_id = flow_id;
  if (!deps_.begin_action && !has_profile) {
    co_return core::Err(local(WorkflowRunsKind::Conflict, "Profile ID required for workflow execution"));
  }
  // Bridges the time until the run service lists the run as active, and must therefore be held
  // through preparation and start.
  auto permit = gate(dto::GatedAction::StartWorkflow, std::move(target));
  if (!permit) co_return core::Err(permit.error());
  if (auto ok = app::validate_workflow_ids(root); !ok) {
    co_return core::Err(WorkflowRunsError::of(ok.error(), "Workflow validation error"));
  }
  // Asked once the start is permitted and before variables are prepared, so a browser that is not
  // live ends the start early.
  if (deps_.require_running) {
    if (auto live = deps_.require_running(profile_id); !live) co_return core::Err(live.error());
  }

  // The run's scopes: its parameters, resolved against the declared ones, and the profile's
  // fields when its record reads (a profile that does not read still runs, without them).
  auto database = deps_.database;
  // Takes a copy of the declared parameters, because root stays in this frame, and moves the sent
  // values, which are not needed again.
  auto prepare = [database, profile_id, declared = root.parameters,
                  parameters = std::move(parameters)]() -> WorkflowRunsResult<proto::VariableScopes> {
    proto::VariableScopes variables;
    if (auto profile = storage::ProfileRepository(database).get_profile(profile_id)) {
      variables.profile = app::profile_scope(*profile);
    }
    // Sent values must be in place before they are resolved against the declarations. A refusal
    // there is the caller's input error, so no run is created.
    for (const auto& [name, value] : parameters) variables.set_parameter(name, value);
    if (auto resolved = wf::resolve_parameters(variables.parameters, declared); !resolved) {
      return core::Err(local(WorkflowRunsKind::InvalidInput, resolved.error().display()));
    }
    return variables;
  };
  auto preparing = run_blocking<proto::VariableScopes>(std::move(prepare));
  auto prepared = co_await std::move(preparing);
  if (!prepared) co_return core::Err(prepared.error());

  app::WorkflowRunWorker worker;
  worker.profile_id = profile_id;
  worker.flow_id = flow_id;
  worker.variables = std::move(prepared).value();
  worker.pages = std::make_shared<RunPages>(deps_.pages);
  worker.artifacts_root = deps_.artifacts_root;
  // Captures the emitter by value because it is called during the run, after execute may have
  // returned. A reporter is built for each update, while the shared failed-node record carries
  // over between them.
  worker.on_status = [emit = std::move(emit), failed = deps_.failed_nodes](const std::string& run_id,
                                                                           const std::string& profile,
                                                                           const std::string& flow,
                                                                           const wf::NodeStatusUpdate& update) {
    const dto::NodeStatusReporter report(emit, run_id, profile, flow, failed);
    report(update.step_id, node_state(update.status), update.error, update.target_fallback);
  };
  // Not a share of the run service: a run it still holds must not keep it alive.
  worker.journal = [runs = std::weak_ptr<app::RunService>(deps_.runs), flow_id, profile_id](
                       const std::string& run_id, const storage::RunEventPayload& entry) -> app::RunResult<void> {
    // The share taken here lasts for one journal write. Once the service is gone, the run gets an
    // error back instead of a write.
    auto service = runs.lock();
    if (!service) return core::Err(app::RunServiceError::internal("Run service stopped"));
    auto written = service->append_run_event(run_id, flow_id, profile_id, entry);
    if (!written) return core::Err(std::move(written).error());
    return {};
  };
  app::RunStart start;
  // Held by the run's active entry: cancelling the run frees the profile at once, not only once
  // its body has finished unwinding.
  if (reservation) start.hold = std::move(reservation);
  else if (driver) start.hold = std::make_shared<app::DriverGuard>(std::move(*driver));
  // 122 random bits: run ids name folders and journal rows and must not collide.
  start.run_id = core::random_uuid_v4();
  // Only the id goes into the start, not root. The loaded definition served the checks, the
  // declared parameters and this id.
  start.workflow_id = flow_id;
  start.profile_id = profile_id;
  app::CompiledRunWorker body = app::make_run_worker(std::move(worker));
  auto started = co_await deps_.runs->start_compiled_run(std::move(start), std::move(body));
  if (!started) {
    // Compilation errors get their own wording, so that a fault in the workflow's graph reads
    // differently from a failure to start the run.
    const bool graph = started.error().kind == app::RunServiceError::Kind::Compilation;
    co_return core::Err(WorkflowRunsError::of(
        started.error(), graph ? "Workflow DAG compilation error" : "RunService failed to start run"));
  }
  // The run is active now: the gate sees the profile and the workflow busy through it.
  permit->reset();

  auto runs = deps_.runs;
  // The run is already active at this point. An error from this read concerns the summary alone
  // and does not cancel the run.
  auto read = [runs, run_id = *started]() -> WorkflowRunsResult<app::RunSummary> {
    auto s = runs->get_run_summary(run_id);
    if (!s) return core::Err(WorkflowRunsError::of(s.error(), "Failed to retrieve run summary"));
    return std::move(s).value();
  };
  auto reading = run_blocking<app::RunSummary>(std::move(read));
  auto summary = co_await std::move(reading);
  if (summary) {
    core::log::info(app::kWorkflowRunTarget, "Workflow execution successfully initiated via RunService",
                    {{"run_id", summary->run_id}, {"workflow_id", summary->workflow_id}, {"status", summary->status}});
  }
  co_return summary;
}

asio::awaitable<WorkflowRunsResult<app::RunSummary>> WorkflowRuns::summary(std::string run_id) {
  if (auto ok = checked_id(run_id, "run_id"); !ok) co_return core::Err(ok.error());
  auto runs = deps_.runs;
  auto job = [runs, run_id]() -> WorkflowRunsResult<app::RunSummary> {
    auto s = runs->get_run_summary(run_id);
    // The run service's own text: "Not found: Run '<id>' not found".
    if (!s) return core::Err(WorkflowRunsError::of(s.error(), ""));
    return std::move(s).value();
  };
  BC_RUN_BLOCKING(app::RunSummary, job);
  co_return bc_result_;
}

asio::awaitable<WorkflowRunsResult<void>> WorkflowRuns::cancel(std::string run_id) {
  if (auto ok = checked_id(run_id, "run_id"); !ok) co_return core::Err(ok.error());
  // Awaited directly with no blocking job, since the service's cancel is itself a coroutine.
  auto cancelled = co_await deps_.runs->cancel_run(run_id);
  if (!cancelled) co_return core::Err(WorkflowRunsError::of(cancelled.error(), "Failed to cancel run '" + run_id + "'"));
  co_return core::Ok;
}

asio::awaitable<WorkflowRunsResult<storage::RunEventsPage>> WorkflowRuns::events(std::string run_id,
                                                                                  std::int64_t after_seq,
                                                                                  std::uint32_t limit) {
  if (auto ok = checked_id(run_id, "run_id"); !ok) co_return core::Err(ok.error());
  auto runs = deps_.runs;
  // Passes after_seq and limit on as received; no range is applied to them here.
  auto job = [runs, run_id, after_seq, limit]() -> WorkflowRunsResult<storage::RunEventsPage> {
        auto page = runs->get_run_events(run_id, after_seq, limit);
        if (!page) return core::Err(WorkflowRunsError::of(page.error(), "Failed to load run events"));
        return std::move(page).value();
      };
  BC_RUN_BLOCKING(storage::RunEventsPage, job);
  co_return bc_result_;
}

// Answers synchronously on the caller's thread, unlike the other reads of runs, which go through a
// blocking job.
std::vector<app::ActiveRunInfo> WorkflowRuns::active() const { return deps_.runs->list_active_runs(); }

#undef BC_RUN_BLOCKING

}  // namespace brindlecrest::desktop::services
