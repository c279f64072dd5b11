/*
 * Starts the two startup tasks. startup_cleanup closes the launch gate and hands its guard to
 * cold_start, which sweeps leftover processes, has the registry cleared and then runs the deferred
 * database upkeep, with a telemetry warm-up alongside. snapshot_store_maintenance runs the
 * snapshot store's upkeep as a loop of budgeted batches on the blocking pool. Both pass an abort
 * handle to register_task and return one to the caller.
 */
#include "desktop/events/maintenance.hpp"

#include "app/browser_registry.hpp"
#include "app/database_open.hpp"
#include "core/async/runtime.hpp"
#include "core/async/waiter.hpp"
#include "core/log/log.hpp"
#include "desktop/services/app_services.hpp"
#include "storage/cas/database_source.hpp"

namespace brindlecrest::desktop::events {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kMaintenanceLog = "brindlecrest_desktop::events";

asio::awaitable<void> cold_start(MaintenanceDeps deps, grid::LaunchGateGuard gate) {
  auto admission = deps.admission;
  // Started before the sweep so that the two overlap, and joined only at the end, where a failure
  // is logged. The lambda has its own shared_ptr, so the admission state lives as long as the job
  // needs it.
  auto warm_up = core::async::spawn_blocking([admission] {
    std::lock_guard lock(admission->mu);
    (void)admission->controller.telemetry_ready();
  });

  core::log::info(kMaintenanceLog, "Running cold startup zombie process cleanup");
  // The registry is emptied before the gate opens, so no new launch publishes an endpoint
  // that the clearing would wipe.
  auto db = deps.db;
  // The captured `db` lives in the function object, not in the coroutine's frame, so that object
  // must outlive the awaitable it returns; hence it is moved into the sweep along with the gate.
  std::function<asio::awaitable<void>()> clear_registry = [db]() -> asio::awaitable<void> {
    co_await app::browser_registry::clear(db);
  };
  co_await deps.process_manager->startup_sweep(std::move(gate), std::move(clear_registry));
  core::log::info(kMaintenanceLog, "Cold startup zombie process cleanup complete");

  // Comes after the sweep, which has taken the gate guard, so this coroutine does not hold
  // launches back during the upkeep.
  auto upkeep_job = [db] { app::run_deferred_upkeep(db); };
  auto upkeep = co_await core::async::run_blocking(std::move(upkeep_job));
  if (!upkeep) {
    const std::string error = upkeep.error().display();
    core::log::warn(kMaintenanceLog, "Startup database maintenance task failed", {{"error", error}});
  }
  auto warmed = co_await warm_up.join();
  if (!warmed) {
    const std::string error = warmed.error().display();
    core::log::warn(kMaintenanceLog, "Telemetry warm-up task failed", {{"error", error}});
  }
}

}  // namespace

asio::awaitable<void> snapshot_maintenance_loop(MaintenanceBatch batch, core::async::CancellationToken stopping,
                                                MaintenanceOptions options) {
  // This sleep comes before the first look at `stopping`: with the default 10 s, a stop at 3 s is
  // noticed at 10 s unless the task is aborted.
  co_await core::async::sleep_for(options.delay);
  // Taken after the delay, so elapsed_ms counts the batches and the pauses between them, not the
  // initial wait.
  const auto started = std::chrono::steady_clock::now();
  std::uint64_t moved = 0;
  for (;;) {
    if (stopping.is_cancelled()) co_return;
    auto job = [batch, budget = options.budget] { return batch(budget); };
    auto joined = co_await core::async::run_blocking(std::move(job));
    if (!joined) {
      const std::string error = joined.error().display();
      core::log::warn(kMaintenanceLog, "Snapshot store maintenance task failed to join", {{"error", error}});
      co_return;
    }
    // Failure has two layers: `joined` tells whether the job came back, `*joined` whether the
    // batch itself worked.
    if (!*joined) {
      const std::string error = joined->error().display();
      core::log::warn(kMaintenanceLog, "Snapshot store maintenance failed; it is retried on the next start",
                      {{"error", error}});
      co_return;
    }
    const auto report = **joined;
    // Adds up over the batches, while snapshots_pruned below is read from the last report: batches
    // moving 40, 40 and 5 manifests log 85.
    moved += report.manifests_moved;
    if (!report.complete) {
      co_await core::async::sleep_for(options.pause);
      continue;
    }
    if (moved > 0 || report.snapshots_pruned > 0) {
      const auto elapsed =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
      core::log::info(kMaintenanceLog, "Snapshot store maintenance finished",
                      {{"manifests_moved", moved},
                       {"snapshots_pruned", report.snapshots_pruned},
                       {"elapsed_ms", static_cast<std::int64_t>(elapsed)}});
    }
    co_return;
  }
}

MaintenanceDeps MaintenanceDeps::from(const AppServices& services,
                                      std::function<void(const core::async::AbortHandle&)> register_task) {
  return {services.admission, services.db, services.process_manager, services.stopping.child(), std::move(register_task)};
}

core::async::AbortHandle startup_cleanup(const MaintenanceDeps& deps) {
  // Closed here rather than inside the coroutine, so no launch can slip in between this call and
  // the task's first step.
  auto gate = deps.process_manager->close_launch_gate();
  auto task = core::async::spawn(cold_start(deps, std::move(gate)));
  deps.register_task(task.abort_handle());
  return task.abort_handle();
}

core::async::AbortHandle snapshot_store_maintenance(const MaintenanceDeps& deps,
                                                    MaintenanceOptions options) {
  auto db = storage::cas::snapshot_db_of(deps.db);
  // The batch owns its copy of the store handle, since the loop goes on after this function has
  // returned.
  MaintenanceBatch batch = [db](std::chrono::milliseconds budget) {
    return db.run_snapshot_maintenance(budget);
  };
  auto task = core::async::spawn(snapshot_maintenance_loop(std::move(batch), deps.stopping, options));
  deps.register_task(task.abort_handle());
  return task.abort_handle();
}

}  // namespace brindlecrest::desktop::events
