#pragma once

// The one-pass tasks that tidy up after an earlier run while this one starts: the cold-start
// clean-up (leftover browsers, the registry of running browsers, the deferred database upkeep)
// and the snapshot store's upkeep in short slices a little later.

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/async/cancellation.hpp"
#include "core/async/task.hpp"
#include "core/result.hpp"
#include "grid/admission.hpp"
#include "grid/process_manager.hpp"
#include "storage/cas/db.hpp"
#include "storage/database.hpp"

namespace brindlecrest::desktop {

struct AppServices;

namespace events {

// What the clean-ups touch, and where their tasks are kept until shutdown.
struct MaintenanceDeps {
  std::shared_ptr<grid::SharedAdmission> admission;
  storage::Database db;
  std::shared_ptr<grid::ProcessManager> process_manager;
  core::async::CancellationToken stopping;
  std::function<void(const core::async::AbortHandle&)> register_task;

  static MaintenanceDeps from(const AppServices& services,
                              std::function<void(const core::async::AbortHandle&)> register_task);
};

struct MaintenanceOptions {
  std::chrono::milliseconds delay{10000};
  std::chrono::milliseconds budget{250};
  std::chrono::milliseconds pause{250};
};

// One batch within the budget; fails with the store's error.
using MaintenanceBatch =
    std::function<storage::Result<storage::cas::SnapshotMaintenanceReport>(std::chrono::milliseconds budget)>;

// Batches until the work is done, one at a time on the blocking pool with a pause between them.
// Ends silently when `stopping` is cancelled before a batch; a failed batch ends it with a
// warning (the rest waits for the next start).
boost::asio::awaitable<void> snapshot_maintenance_loop(MaintenanceBatch batch, core::async::CancellationToken stopping,
                                                       MaintenanceOptions options = {});

// Both register their task through `register_task` and answer its handle. The launch gate is closed
// before the clean-up task exists and reopens when the sweep ends or the task goes unfinished.
core::async::AbortHandle startup_cleanup(const MaintenanceDeps& deps);
core::async::AbortHandle snapshot_store_maintenance(const MaintenanceDeps& deps,
                                                    MaintenanceOptions options = {});

}  // namespace events
}  // namespace brindlecrest::desktop
