#include "app/run_service.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "app/lease_heartbeat.hpp"
#include "app/run_service_detail.hpp"
#include "app/workflow_store.hpp"
#include "core/async/runtime.hpp"
#include "core/async/select.hpp"
#include "core/async/waiter.hpp"
#include "core/crypto.hpp"
#include "core/log/log.hpp"
#include "core/utf8.hpp"
#include "platform/path_component.hpp"
#include "platform/remove_dir.hpp"
#include "storage/timestamp.hpp"

namespace brindlecrest::app {

namespace async = core::async;
namespace log = core::log;
using boost::asio::awaitable;
using storage::RunEvent;
using storage::RunEventPayload;
namespace payload = storage::run_payload;

namespace {

constexpr std::string_view kCancelReason = "Cancelled by user request";
constexpr std::string_view kInterrupted = "Run interrupted: the application ended before the run did";

bool is_terminal(std::string_view status) {
  return status == "Completed" || status == "Failed" || status == "Cancelled";
}

std::string now_text() {
  return storage::format_timestamp(storage::Instant::from_system(std::chrono::system_clock::now()));
}

// What a run task carries for its run.
struct RunTask {
  std::shared_ptr<RunService::Shared> shared;
  std::string run_id;
  std::string workflow_id;
  std::optional<std::string> profile_id;
  std::optional<storage::ProfileLeaseRow> lease;
  std::shared_ptr<LeaseHeartbeat> heartbeat;
  async::CancellationToken token;
  std::uint64_t serial = 0;
};

// One status change with its journal entry, published once stored. A change that the store
// refuses because the run is in another status (it was cancelled meanwhile) is final; any other
// failure is tried again, and reported when every attempt failed.
// Arguments by reference from named locals of the caller (g++ 12, core/async/runtime.hpp).
awaitable<void> record_status(const RunTask& t, const std::string& expected, const std::string& next,
                              const RunEventPayload& p) {
  const auto& options = t.shared->options;
  const unsigned attempts = std::max(1u, options.status_write_attempts);
  std::string error;
  for (unsigned attempt = 1; attempt <= attempts; ++attempt) {
    auto job = async::spawn_blocking([runs = t.shared->runs, t_id = t.run_id, wf = t.workflow_id, prof = t.profile_id,
                                      expected, next,
                                      p] { return runs.transition_run_status(t_id, wf, prof, expected, next, p); });
    auto joined = co_await job.join();
    if (joined && *joined) {
      t.shared->publish(**joined);
      co_return;
    }
    if (joined && joined->error().kind == storage::StorageError::Kind::InvalidStateTransition) {
      log::debug(kRunServiceTarget, "Run status changed elsewhere; not recorded",
                 {{"run_id", t.run_id}, {"status", next}, {"error", joined->error().display()}});
      co_return;
    }
    error = joined ? joined->error().display() : joined.error().display();
    if (attempt < attempts) co_await async::sleep_for(options.status_retry_delay * attempt);
  }
  log::error(kRunServiceTarget, "Failed to record run status",
             {{"run_id", t.run_id}, {"status", next}, {"error", error}});
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

awaitable<void> run_task(RunTask t, RunWorker worker) {
  // The starter goes on first: a cancel that follows the start at once finds the run unstarted.
  co_await async::yield_now();
  if (!t.token.is_cancelled()) {
    const auto started = std::chrono::steady_clock::now();
    {
      const std::string from = "Created", to = "Running";
      const RunEventPayload bootstrap{payload::StepStarted{"execution-bootstrap", "Supervisor"}};
      co_await record_status(t, from, to, bootstrap);
    }
    // The body owns the worker (and so a lambda's captures) for as long as it runs.
    auto body =
        async::spawn_fn([w = std::move(worker), id = t.run_id, token = t.token]() mutable { return w(id, token); });
    const async::CancellationToken no_lease;
    const async::CancellationToken& lost = t.heartbeat ? t.heartbeat->lost() : no_lease;
    auto won = co_await async::wait_any(std::nullopt, body, t.token, lost);
    // A body that ended because the run was cancelled has not completed: the canceller records it.
    if (*won == 1 || t.token.is_cancelled()) {
      body.abort();
      log::info(kRunServiceTarget, "Run execution cancelled", {{"run_id", t.run_id}});
    } else {
      RunOutcome outcome = core::Err(RunFailure{});
      if (*won == 2) {
        // Another holder has the profile now: the run must not go on driving it.
        body.abort();
        outcome = core::Err(RunFailure{
            t.heartbeat->failure().value_or(RunServiceError::lease_lost(t.profile_id.value_or(""))).display()});
      } else {
        auto joined = co_await body.join();
        outcome = joined ? std::move(joined).value()
                         : core::Err(RunFailure{RunServiceError::task_join(joined.error()).display()});
      }
      const std::uint64_t duration_ms = elapsed_ms(started);
      const std::string from = "Running";
      const std::string to = outcome ? "Completed" : "Failed";
      const RunEventPayload end = outcome ? RunEventPayload{payload::RunCompleted{*outcome, duration_ms}}
                                          : RunEventPayload{payload::RunFailed{
                                                bounded_error_text(std::move(outcome.error().message)), duration_ms}};
      co_await record_status(t, from, to, end);
    }
  }
  if (t.lease) {
    // A renewal in flight is awaited first, so the release names the lease's latest generation.
    std::int64_t generation = t.lease->generation;
    if (t.heartbeat) generation = co_await t.heartbeat->stop();
    auto release = async::spawn_blocking([leases = t.shared->leases, lease = *t.lease, generation] {
      return leases.release_profile_lease(lease.profile_id, lease.owner_run_id, generation);
    });
    (void)co_await release.join();
  }
  // The profile is given back first: whoever sees the run gone from the list can start the next.
  t.shared->active->take_hold(t.run_id, t.serial).reset();
  if (auto mine = t.shared->active->remove_if_serial(t.run_id, t.serial)) mine->task = {};
}

RunResult<RunEvent> mark_run_cancelled(const RunService::Shared& s, const std::string& run_id,
                                       const std::optional<std::string>& profile_id,
                                       const std::optional<std::string>& workflow_id) {
  if (profile_id) {
    auto lease = s.leases.get_profile_lease(*profile_id);
    if (lease && *lease && (*lease)->owner_run_id == run_id)
      (void)s.leases.release_profile_lease(*profile_id, run_id, (*lease)->generation);
  }
  std::string status;
  std::string workflow;
  if (workflow_id) {
    auto stored = s.runs.get_run_status(run_id);
    if (!stored) return core::Err(RunServiceError(stored.error()));
    status = stored->value_or("Running");
    workflow = *workflow_id;
  } else {
    auto run = s.runs.get_run(run_id);
    if (!run) return core::Err(RunServiceError(run.error()));
    if (!*run) return core::Err(RunServiceError::not_found("Run '" + run_id + "' not found"));
    status = (*run)->status;
    workflow = (*run)->workflow_id;
  }
  if (is_terminal(status))
    return core::Err(RunServiceError::validation("Cannot cancel run '" + run_id +
                                                 "': run is already in terminal state '" + status + "'"));
  auto event = s.runs.transition_run_status(run_id, workflow, profile_id, status, "Cancelled",
                                            RunEventPayload{payload::RunCanceled{std::string(kCancelReason)}});
  if (!event) return core::Err(RunServiceError(event.error()));
  return std::move(event).value();
}

awaitable<void> await_task(async::Task<void> task) { (void)co_await task.join(); }

}  // namespace

RunService::RunService(storage::Database database, std::filesystem::path artifacts_root, RunServiceOptions options) {
  auto [tx, rx] = async::broadcast::channel<RunEvent>(kEventCapacity);
  shared_ = std::make_shared<Shared>(std::move(database), std::move(artifacts_root), options, std::move(tx));
  // Past the deadline, the runs still going are stopped where they are.
  lifecycle_ =
      std::make_unique<async::ServiceLifecycle>("Run service", [active = shared_->active] { active->clear(); });
  (void)lifecycle_->start();
}

RunService::~RunService() { shared_->active->clear(); }

awaitable<async::StopReport> RunService::stop(async::Clock::time_point deadline) {
  shared_->stopping = true;
  co_await cancel_all_runs();
  co_return co_await lifecycle_->stop(deadline);
}

RunResult<RunSummary> RunService::get_run_summary(std::string_view run_id) const {
  auto run = shared_->runs.get_run(run_id);
  if (!run) return core::Err(RunServiceError(run.error()));
  if (!*run) return core::Err(RunServiceError::not_found("Run '" + std::string(run_id) + "' not found"));
  auto& r = **run;
  RunSummary out{std::string(run_id), std::move(r.workflow_id), std::move(r.status), std::move(r.created_at),
                 std::move(r.updated_at)};
  if (r.steps_json) {
    if (auto kept = read_kept_workflows(*r.steps_json); kept && !kept->empty()) {
      out.workflow_name = kept->front().name;
      out.steps = run_steps_of(*kept);
    }
  }
  return out;
}

RunResult<std::optional<std::vector<proto::WorkflowDefinition>>> RunService::get_run_workflows(
    std::string_view run_id) const {
  auto run = shared_->runs.get_run(run_id);
  if (!run) return core::Err(RunServiceError(run.error()));
  if (!*run) return core::Err(RunServiceError::not_found("Run '" + std::string(run_id) + "' not found"));
  if (!(*run)->steps_json) return std::optional<std::vector<proto::WorkflowDefinition>>();
  return read_kept_workflows(*(*run)->steps_json);
}

std::string bounded_error_text(std::string text) {
  if (text.size() <= kMaxJournaledErrorBytes) return text;
  const std::string marker = fmt::format(" [cut: the error is {} bytes long]", text.size());
  std::string out(core::utf8_prefix(text, kMaxJournaledErrorBytes - marker.size()));
  out += marker;
  return out;
}

RunResult<storage::RunEventsPage> RunService::get_run_events(std::string_view run_id, std::int64_t after_seq,
                                                             std::uint32_t limit) const {
  auto page = shared_->journal.list_run_events(run_id, after_seq, limit);
  if (!page) return core::Err(RunServiceError(page.error()));
  return std::move(page).value();
}

RunResult<std::vector<storage::RecentRun>> RunService::list_recent_runs(std::uint64_t limit) const {
  auto runs = shared_->runs.list_recent_runs(limit);
  if (!runs) return core::Err(RunServiceError(runs.error()));
  return std::move(runs).value();
}

RunResult<std::vector<RunArtifact>> RunService::list_artifacts(std::string_view run_id) const {
  if (auto ok = platform::validate_path_component(run_id, "run_id"); !ok)
    return core::Err(RunServiceError::sandbox(ok.error().display()));
  namespace fs = std::filesystem;
  const fs::path dir = shared_->artifacts_root / "runs" / std::string(run_id) / "artifacts";
  std::vector<RunArtifact> out;
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(dir, ec))) return out;
  fs::directory_iterator it(dir, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec) || it->is_symlink(entry_ec)) continue;
    const auto size = it->file_size(entry_ec);
    if (entry_ec) continue;
    const std::string name = core::utf8_lossy(it->path().filename().string());
    out.push_back(RunArtifact{core::random_uuid_v4(), std::string(run_id), "unknown", "file", name,
                              "runs/" + std::string(run_id) + "/artifacts/" + name, size, "", now_text()});
  }
  return out;
}

RunResult<std::size_t> RunService::remove_orphan_artifacts() const {
  namespace fs = std::filesystem;
  const fs::path runs_dir = shared_->artifacts_root / "runs";
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(runs_dir, ec))) return std::size_t{0};
  std::vector<fs::path> orphans;
  for (fs::directory_iterator it(runs_dir, ec), end; !ec && it != end; it.increment(ec)) {
    // Each run's files live in a folder named by its id; anything else here is left alone.
    std::error_code entry_ec;
    if (!it->is_directory(entry_ec) || it->is_symlink(entry_ec)) continue;
    const std::string name = it->path().filename().string();
    auto run = shared_->runs.get_run(name);
    if (!run) return core::Err(RunServiceError(run.error()));
    if (!*run) orphans.push_back(it->path());
  }
  std::size_t removed = 0;
  for (const auto& dir : orphans) {
    if (auto gone = platform::fs::remove_dir_all_robust(dir); !gone) {
      log::warn(kRunServiceTarget, "Could not remove the files of a run that is no longer stored",
                {{"path", dir.string()}, {"error", gone.error().display()}});
      continue;
    }
    ++removed;
  }
  return removed;
}

RunResult<RunEvent> RunService::append_run_event(std::string_view run_id, std::string_view workflow_id,
                                                 const std::optional<std::string>& profile_id,
                                                 const RunEventPayload& p) const {
  auto event = shared_->journal.append_run_event(run_id, workflow_id, profile_id, p);
  if (!event) return core::Err(RunServiceError(event.error()));
  shared_->publish(*event);
  return std::move(event).value();
}

async::broadcast::Receiver<RunEvent> RunService::subscribe() const { return shared_->events.subscribe(); }

bool RunService::is_workflow_running(std::string_view workflow_id) const {
  return shared_->active->any_of([&](const ActiveRun& r) { return r.workflow_id == workflow_id; });
}

bool RunService::has_active_run_on_profile(std::string_view profile_id) const {
  return shared_->active->any_of([&](const ActiveRun& r) { return r.profile_id && *r.profile_id == profile_id; });
}

std::vector<ActiveRunInfo> RunService::list_active_runs() const { return shared_->active->snapshot(); }

const std::shared_ptr<ActiveRuns>& RunService::active_runs() const { return shared_->active; }

awaitable<RunResult<std::string>> RunService::start_run_with_worker(RunStart start, RunWorker worker) {
  // Not a coroutine itself: g++ 12 destroys a moved-from coroutine parameter captured this way twice.
  CompiledRunWorker body = [worker = std::move(worker)](std::string run_id, async::CancellationToken token,
                                                        proto::CompiledWorkflow) mutable {
    return worker(std::move(run_id), std::move(token));
  };
  return start_compiled_run(std::move(start), std::move(body));
}

awaitable<RunResult<std::string>> RunService::start_compiled_run(RunStart start, CompiledRunWorker body) {
  auto shared = shared_;
  if (shared->stopping || !lifecycle_->running())
    co_return core::Err(
        RunServiceError::internal(async::ServiceError{async::ServiceError::Kind::kStopped, "Run service"}.display()));
  if (start.workflow_id.empty() && start.definition) start.workflow_id = start.definition->id.text();
  // Out of `start` before it is copied into the job: a refused start gives it back at once.
  std::shared_ptr<void> hold = std::move(start.hold);
  struct Prepared {
    storage::CreatedRun created;
    proto::CompiledWorkflow compiled;
    std::string workflow_name;
    std::uint32_t step_count = 0;
  };
  auto prepare = async::spawn_blocking([shared, start]() -> RunResult<Prepared> {
    bool all_user = true;
    auto bundle = start.definition ? workflow_store::bundle_for(*shared, *start.definition, &all_user)
                                   : workflow_store::load_workflow_bundle(*shared, start.workflow_id, &all_user);
    if (!bundle) return core::Err(bundle.error());
    if (start.definition && start.origin != WorkflowOrigin::User) all_user = false;
    // A workflow that is not the user's own never gets the full grant by default.
    const proto::CapabilityGrant grant =
        start.grant ? *start.grant : grant_for(all_user ? WorkflowOrigin::User : WorkflowOrigin::Imported);
    auto validated = compile_bundle(*bundle, grant);
    if (!validated) return core::Err(validated.error());
    storage::NewRun row;
    row.id = start.run_id;
    row.workflow_id = start.workflow_id;
    row.content_hash = validated->manifest.root_workflow.content_hash.text();
    row.manifest_json = proto::codec::manifest_to_text(validated->manifest);
    row.steps_json = kept_workflows_text(*bundle);
    row.profile_id = start.profile_id;
    row.lease_ttl_secs = shared->options.lease_ttl_secs;
    auto created = shared->runs.create_run(row);
    if (!created) return core::Err(RunServiceError(created.error()));
    return Prepared{std::move(created).value(), std::move(validated->compiled), bundle->root.name,
                    static_cast<std::uint32_t>(bundle->root.nodes.size())};
  });
  auto joined = co_await prepare.join();
  if (!joined) co_return core::Err(RunServiceError::internal("Join error in start_run: " + joined.error().display()));
  if (!*joined) co_return core::Err(joined->error());
  storage::CreatedRun created = std::move(joined->value().created);
  std::string workflow_name = std::move(joined->value().workflow_name);
  const std::uint32_t step_count = joined->value().step_count;
  RunWorker worker = [body = std::move(body), compiled = std::move(joined->value().compiled)](
                         std::string run_id, async::CancellationToken token) mutable {
    return body(std::move(run_id), std::move(token), std::move(compiled));
  };
  shared->publish(created.event);

  auto entry = std::make_unique<ActiveRun>();
  entry->workflow_id = start.workflow_id;
  entry->workflow_name = std::move(workflow_name);
  entry->step_count = step_count;
  entry->profile_id = start.profile_id;
  entry->started_at = now_text();
  entry->hold = std::move(hold);
  if (created.lease) {
    entry->heartbeat = LeaseHeartbeat::start(
        shared->database, LeaseHeartbeat::Options{created.lease->profile_id, start.run_id, created.lease->generation,
                                                  shared->options.lease_ttl_secs, shared->options.heartbeat_interval});
  }
  RunTask t{shared,        start.run_id,     start.workflow_id,   start.profile_id,
            created.lease, entry->heartbeat, entry->cancel_token, 0};
  // Registered before the task exists: a run that ends at once still finds its own entry to
  // remove, and never leaves one behind.
  t.serial = shared->active->insert(start.run_id, std::move(entry));
  const std::uint64_t serial = t.serial;
  auto task = async::spawn(run_task(std::move(t), std::move(worker)));
  // When the run was cancelled in between, its task sees the cancelled token and ends.
  (void)shared->active->attach_task(start.run_id, serial, task.abort_handle());
  // A stop that began meanwhile has already cancelled the runs it found: this one stops too.
  if (!lifecycle_->spawn(async::Runtime::current()->executor(), await_task(std::move(task))))
    (void)shared->active->remove_if_serial(start.run_id, serial);
  co_return start.run_id;
}

awaitable<RunResult<void>> RunService::cancel_run(std::string run_id) {
  auto shared = shared_;
  std::optional<std::string> profile_id;
  std::optional<std::string> workflow_id;
  std::shared_ptr<LeaseHeartbeat> heartbeat;
  if (auto entry = shared->active->remove(run_id)) {
    profile_id = entry->profile_id;
    workflow_id = entry->workflow_id;
    heartbeat = entry->heartbeat;
    entry.reset();  // cancels the token, aborts the task, stops the heartbeat
  }
  // A renewal in flight lands before the release below reads the lease's generation.
  if (heartbeat) (void)co_await heartbeat->stop();
  auto job = async::spawn_blocking([shared, run_id, profile_id, workflow_id] {
    return mark_run_cancelled(*shared, run_id, profile_id, workflow_id);
  });
  auto joined = co_await job.join();
  if (!joined) co_return core::Err(RunServiceError::internal("Join error in cancel_run: " + joined.error().display()));
  if (!*joined) co_return core::Err(joined->error());
  shared->publish(**joined);
  co_return core::Ok;
}

awaitable<void> RunService::cancel_runs_for_profile(std::string profile_id) {
  auto ids = shared_->active->ids_where([&](const ActiveRun& r) { return r.profile_id == profile_id; });
  for (auto& id : ids) (void)co_await cancel_run(std::move(id));
}

awaitable<void> RunService::cancel_all_runs() {
  auto ids = shared_->active->ids_where([](const ActiveRun&) { return true; });
  for (auto& id : ids) (void)co_await cancel_run(std::move(id));
}

RunResult<std::size_t> RunService::mark_interrupted_runs() const {
  auto runs = shared_->runs.list_unfinished_runs();
  if (!runs) return core::Err(RunServiceError(runs.error()));
  std::size_t marked = 0;
  for (const auto& run : *runs) {
    auto event = shared_->runs.transition_run_status(run.id, run.workflow_id, std::nullopt, run.status, "Failed",
                                                     RunEventPayload{payload::RunFailed{std::string(kInterrupted), 0}});
    if (!event) {
      // Moved on meanwhile (another process of ours still runs it, or it ended): leave it.
      if (event.error().kind == storage::StorageError::Kind::InvalidStateTransition) continue;
      return core::Err(RunServiceError(event.error()));
    }
    log::warn(kRunServiceTarget, "Marked a run interrupted by an earlier exit",
              {{"run_id", run.id}, {"status", run.status}});
    // Its heartbeat died with it: without this the profile stays taken until the lease expires.
    if (auto released = shared_->leases.release_leases_of_run(run.id); !released) {
      log::warn(kRunServiceTarget, "Could not release the lease of an interrupted run",
                {{"run_id", run.id}, {"error", released.error().display()}});
    }
    shared_->publish(*event);
    ++marked;
  }
  return marked;
}

}  // namespace brindlecrest::app
