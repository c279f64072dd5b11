#pragma once

// The state the run service shares with its run tasks (they outlive a call, not the service).

#include <atomic>

#include "app/run_service.hpp"
#include "storage/lease_repo.hpp"
#include "storage/run_repo.hpp"
#include "storage/workflow_repo.hpp"

namespace brindlecrest::app {

struct RunService::Shared {
  storage::Database database;
  storage::RunRepository runs;
  storage::RunRepository journal;
  storage::LeaseRepository leases;
  storage::WorkflowRepository workflows;
  std::filesystem::path artifacts_root;
  RunServiceOptions options;
  core::async::broadcast::Sender<storage::RunEvent> events;
  std::shared_ptr<ActiveRuns> active = std::make_shared<ActiveRuns>();
  std::atomic<bool> stopping{false};

  Shared(storage::Database db, std::filesystem::path root, RunServiceOptions o,
         core::async::broadcast::Sender<storage::RunEvent> tx)
      : database(db),
        runs(db),
        journal(db),
        leases(db),
        workflows(db),
        artifacts_root(std::move(root)),
        options(o),
        events(std::move(tx)) {}

  // Sends without waiting; with nobody subscribed the event is simply not delivered.
  void publish(const storage::RunEvent& event) { (void)events.send(event); }
};

}  // namespace brindlecrest::app
