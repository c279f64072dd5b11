#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/active_runs.hpp"
#include "app/run_service_error.hpp"
#include "core/async/broadcast.hpp"
#include "core/async/cancellation.hpp"
#include "core/async/service.hpp"
#include "proto/capability.hpp"
#include "proto/codec/run_manifest_json.hpp"
#include "proto/compile.hpp"
#include "proto/workflow.hpp"
#include "storage/database.hpp"
#include "storage/run_record.hpp"

namespace brindlecrest::app {

inline constexpr std::string_view kRunServiceTarget = "brindlecrest_app::run_service";

// An error text longer than this is cut where it goes into a run's journal (a step's error, the
// run's own): a page may throw an error of any size.
inline constexpr std::size_t kMaxJournaledErrorBytes = 64 * 1024;
// `text`, or its start within kMaxJournaledErrorBytes followed by how long it was.
std::string bounded_error_text(std::string text);

// Why a run body failed: the text the run records as its failure.
struct RunFailure {
  std::string message;
  std::string display() const { return message; }
};
// What a run body ends with: the number of steps it executed, or its failure.
using RunOutcome = core::Result<std::uint64_t, RunFailure>;
// Called once per run with the run id and the run's cancellation token; the awaitable it
// answers is the run body (the workflow executor's, or a scripted one in tests). The body may
// journal its own step entries through RunService::append_run_event.
using RunWorker =
    std::move_only_function<boost::asio::awaitable<RunOutcome>(std::string run_id, core::async::CancellationToken)>;
// The same, also given the graph the run service compiled for the run (its called workflows in
// the dependency table), so the body runs exactly what the run's manifest records.
using CompiledRunWorker = std::move_only_function<boost::asio::awaitable<RunOutcome>(
    std::string run_id, core::async::CancellationToken, proto::CompiledWorkflow compiled)>;

// One step of a run as it was when the run started, whatever became of its workflow since.
struct RunStep {
  std::string step_id;
  std::string workflow_id;  // the run's own workflow, or one it calls
  std::string node_type;    // as the journal names it: "Navigate", ...
  std::optional<std::string> label;
  bool disabled = false;
  friend bool operator==(const RunStep&, const RunStep&) = default;
};

struct RunSummary {
  std::string run_id;
  std::string workflow_id;
  std::string status;
  std::string created_at;
  std::string updated_at;
  // Both none for a run stored by an older build, which kept no steps.
  std::optional<std::string> workflow_name;
  std::optional<std::vector<RunStep>> steps;
};

struct RunArtifact {
  std::string artifact_id;
  std::string run_id;
  std::string step_id;
  std::string kind;
  std::string filename;
  std::string relative_path;
  std::uint64_t size_bytes = 0;
  std::string content_hash;
  std::string created_at;
};

struct WorkflowMetadata {
  std::string name;
  std::string description;
  std::string author;
  std::string created_at;
  std::string updated_at;
};

// Who saved a workflow last. Only the user's own save lets its runs evaluate scripts; a
// workflow imported or written by an assistant runs under the restricted grant until then.
enum class WorkflowOrigin { User, Imported, Agent, ToolServer };

// "user", "imported", "agent", "tool_server"; an unknown stored text reads as imported.
std::string_view origin_text(WorkflowOrigin origin);
WorkflowOrigin parse_origin(std::string_view text);
// Unrestricted for the user's workflows, restricted for every other origin.
proto::CapabilityGrant grant_for(WorkflowOrigin origin);

// A workflow as loaded from the store, with its content hash computed at load.
struct StoredWorkflow {
  proto::WorkflowDefinition definition;
  WorkflowMetadata metadata;
  std::string content_hash;
  WorkflowOrigin origin = WorkflowOrigin::User;
};

using ExecutionManifest = proto::codec::ExecutionManifest;
using ExecutionManifestEntry = proto::codec::ExecutionManifestEntry;

struct ValidatedWorkflow {
  proto::CompiledWorkflow compiled;
  ExecutionManifest manifest;
};

// A package text longer than this is refused before it is read (Validation).
inline constexpr std::size_t kMaxPackageBytes = 4 * 1024 * 1024;
RunResult<void> check_package_size(std::string_view text);

// The limits every compilation of a run uses.
proto::CompileLimits run_compile_limits();

// What a run keeps of the workflows it runs (the root first): each node's id, kind, policy and
// label (of its editor fields only the label and whether it is disabled), and the edges.
std::string kept_workflows_text(const proto::WorkflowBundle& bundle);
// None for a text that does not read (a damaged row is read as one that kept nothing).
std::optional<std::vector<proto::WorkflowDefinition>> read_kept_workflows(std::string_view text);
std::vector<RunStep> run_steps_of(const std::vector<proto::WorkflowDefinition>& workflows);

// The structural check of a definition before it is saved: its first failure as Validation.
RunResult<void> validate_workflow_ids(const proto::WorkflowDefinition& definition);
// Compiles `bundle` with the run limits and `grant`; a refusal is Compilation with its text.
RunResult<ValidatedWorkflow> compile_bundle(const proto::WorkflowBundle& bundle, const proto::CapabilityGrant& grant);
// The definition compiled alone, with a manifest without dependencies.
RunResult<ValidatedWorkflow> validate_workflow_graph(const proto::WorkflowDefinition& definition,
                                                     const proto::CapabilityGrant& grant);
// What the definition's own nodes need (not those of the workflows it calls).
proto::CapabilitySet required_capabilities(const proto::WorkflowDefinition& definition);

struct RunServiceOptions {
  // The lease a run takes of its profile, renewed by a heartbeat for as long as the run goes on.
  std::uint64_t lease_ttl_secs = 60;
  std::chrono::milliseconds heartbeat_interval{0};  // 0: derived from the time-to-live
  // A status change that fails for a reason other than a changed status is tried this often.
  unsigned status_write_attempts = 3;
  std::chrono::milliseconds status_retry_delay{100};
};

// What starting a run needs: the stored workflow by id (or a definition sent with the request,
// whose called workflows still come from the store), the optional profile it runs on, and the
// capabilities it is granted. Without a grant it follows the origins: unrestricted only when the
// root (a sent definition: `origin`) and every called workflow are the user's own.
struct RunStart {
  std::string run_id;
  std::string workflow_id;
  std::optional<proto::WorkflowDefinition> definition;
  std::optional<std::string> profile_id;
  std::optional<proto::CapabilityGrant> grant;
  WorkflowOrigin origin = WorkflowOrigin::User;
  // Kept with the run's active entry; see ActiveRun::hold.
  std::shared_ptr<void> hold;
};

// The owner of workflow runs: it stores and journals them, runs each on a task of its own,
// publishes every journal entry it writes, and keeps the map of the runs executing now. It is
// also the workflow store. The synchronous operations touch the database; callers run them on
// the blocking pool. It follows the stop contract of long-lived services.
class RunService final : public core::async::Service {
 public:
  static constexpr std::size_t kEventCapacity = 1024;

  RunService(storage::Database database, std::filesystem::path artifacts_root, RunServiceOptions options = {});
  // Drops the active runs, which stops each of them.
  ~RunService() override;
  RunService(const RunService&) = delete;
  RunService& operator=(const RunService&) = delete;

  // --- runs ---

  RunResult<RunSummary> get_run_summary(std::string_view run_id) const;
  // The workflows as the run started them, the root first; none for a run of an older build.
  RunResult<std::optional<std::vector<proto::WorkflowDefinition>>> get_run_workflows(std::string_view run_id) const;
  RunResult<storage::RunEventsPage> get_run_events(std::string_view run_id, std::int64_t after_seq,
                                                   std::uint32_t limit) const;
  RunResult<std::vector<storage::RecentRun>> list_recent_runs(std::uint64_t limit) const;
  // The regular files of the run's artifacts folder; an unusable run id is refused before any
  // path is built, a missing or unreadable folder gives an empty list.
  RunResult<std::vector<RunArtifact>> list_artifacts(std::string_view run_id) const;
  // Appends one entry to a run's journal and publishes it.
  RunResult<storage::RunEvent> append_run_event(std::string_view run_id, std::string_view workflow_id,
                                                const std::optional<std::string>& profile_id,
                                                const storage::RunEventPayload& payload) const;

  core::async::broadcast::Receiver<storage::RunEvent> subscribe() const;
  bool is_workflow_running(std::string_view workflow_id) const;
  bool has_active_run_on_profile(std::string_view profile_id) const;
  std::vector<ActiveRunInfo> list_active_runs() const;
  const std::shared_ptr<ActiveRuns>& active_runs() const;

  // Compiles the workflow with its called workflows, stores the run ("Created", its manifest,
  // the profile's lease), registers it as active and starts its task and, with a profile, the
  // lease heartbeat. A run id already stored is refused by the store and nothing is started.
  boost::asio::awaitable<RunResult<std::string>> start_run_with_worker(RunStart start, RunWorker worker);
  boost::asio::awaitable<RunResult<std::string>> start_compiled_run(RunStart start, CompiledRunWorker worker);

  // Stops the run (its entry, token, task and heartbeat), gives its lease back and records
  // "Cancelled" unless it has already ended (Validation) or is unknown (NotFound).
  boost::asio::awaitable<RunResult<void>> cancel_run(std::string run_id);
  // Cancels every active run of the profile / every active run; errors are dropped.
  boost::asio::awaitable<void> cancel_runs_for_profile(std::string profile_id);
  boost::asio::awaitable<void> cancel_all_runs();

  // Refuses new runs, cancels the active ones (each is recorded "Cancelled") and waits for their
  // tasks until the deadline; tasks still going then are aborted. Twice is harmless.
  boost::asio::awaitable<core::async::StopReport> stop(core::async::Clock::time_point deadline) override;

  // For the application's start, before it starts runs of its own: runs that an earlier process
  // left "Created" or "Running" (it was killed) are recorded as failed, interrupted. Answers how
  // many were marked.
  RunResult<std::size_t> mark_interrupted_runs() const;
  // Start-up upkeep: the folders of runs no longer stored (screenshots and other run files)
  // are removed with them. Answers how many went.
  RunResult<std::size_t> remove_orphan_artifacts() const;

  // --- workflows ---

  // Storage WorkflowNotFound when the id is not stored.
  RunResult<StoredWorkflow> get_workflow(std::string_view id) const;
  // Stores the definition with the metadata's texts and its checksum set to its content hash; an
  // existing id keeps its creation time. With `edited_from`, the stored `updated_at` the
  // definition was edited from, a stored version other than that one is kept and the save is
  // refused (storage WorkflowChanged); without it the stored one is replaced.
  RunResult<StoredWorkflow> save_workflow(proto::WorkflowDefinition definition, const WorkflowMetadata& metadata,
                                          WorkflowOrigin origin = WorkflowOrigin::User,
                                          std::optional<std::string> edited_from = std::nullopt) const;
  // The same for an id that is not stored: nothing, with nothing changed, when it is, so that a
  // workflow stored by someone else (and any run of it) is never replaced.
  RunResult<std::optional<StoredWorkflow>> add_workflow(proto::WorkflowDefinition definition,
                                                        const WorkflowMetadata& metadata,
                                                        WorkflowOrigin origin = WorkflowOrigin::User) const;
  // Most recently updated first.
  RunResult<std::vector<StoredWorkflow>> list_workflows() const;
  RunResult<void> delete_workflow(std::string_view id) const;
  // The root and every workflow reachable through its calls, each loaded once. Refuses a call
  // back to the root, a workflow calling itself and a pinned content hash that differs.
  RunResult<proto::WorkflowBundle> load_workflow_bundle(std::string_view root_id) const;
  // The same for a definition that need not be stored (the run path of a sent workflow).
  RunResult<proto::WorkflowBundle> bundle_for(proto::WorkflowDefinition root) const;
  // Compiles the stored workflow with its called workflows under the grant their origins allow.
  RunResult<ValidatedWorkflow> validate_workflow(std::string_view id, const proto::CapabilityGrant& grant) const;
  RunResult<ValidatedWorkflow> validate_workflow(std::string_view id) const;
  // The pretty package text of one stored workflow, its checksum set to its content hash.
  RunResult<std::string> export_workflow_package(std::string_view id) const;
  // Reads a package, refuses one whose checksum does not match its content, one over the size
  // or node limits and one whose calls lead back to it; drops the values of secret parameters
  // (a file's passwords are not stored) and stores it as imported (replacing a workflow with
  // the same id): its runs get the restricted grant, which evaluates no script step, until the
  // user saves it. Nothing is stored on a refusal.
  RunResult<StoredWorkflow> import_workflow_package(std::string_view text) const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<core::async::ServiceLifecycle> lifecycle_;
};

}  // namespace brindlecrest::app
