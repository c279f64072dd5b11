#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/async/cancellation.hpp"
#include "core/async/task.hpp"

namespace brindlecrest::app {

class LeaseHeartbeat;

// One executing run. Dropping it stops the run: its token is cancelled, its task aborted and
// its lease heartbeat asked to end.
struct ActiveRun {
  std::string workflow_id;
  // The workflow's name and step count as the run started it, whatever becomes of it since.
  std::optional<std::string> workflow_name;
  std::optional<std::uint32_t> step_count;
  std::optional<std::string> profile_id;
  std::string status = "Running";
  std::string started_at;
  core::async::CancellationToken cancel_token;
  core::async::AbortHandle task;
  std::shared_ptr<LeaseHeartbeat> heartbeat;
  // What the starter holds for the run (its profile's reservation): given back when the run
  // ends, before it leaves the map, so a run no longer listed never still holds its profile.
  std::shared_ptr<void> hold;
  // Tells this entry from a later one under the same run id.
  std::uint64_t serial = 0;

  ActiveRun() = default;
  ActiveRun(const ActiveRun&) = delete;
  ActiveRun& operator=(const ActiveRun&) = delete;
  ~ActiveRun();
};

struct ActiveRunInfo {
  std::string run_id;
  std::string workflow_id;
  std::optional<std::string> profile_id;
  std::string status;
  std::string started_at;
  std::optional<std::string> workflow_name;
  std::optional<std::uint32_t> step_count;
  friend bool operator==(const ActiveRunInfo&, const ActiveRunInfo&) = default;
};

// The runs executing in this process, by run id. Every change is one insertion or removal under
// the lock; a removed entry is dropped (and its run stopped) after the lock is let go.
class ActiveRuns {
 public:
  // Replaces (and so stops) an entry already under the id; answers the entry's serial.
  std::uint64_t insert(const std::string& run_id, std::unique_ptr<ActiveRun> run);
  std::unique_ptr<ActiveRun> remove(const std::string& run_id);
  // Only the entry with this serial: a run task never removes a newer run's entry.
  std::unique_ptr<ActiveRun> remove_if_serial(const std::string& run_id, std::uint64_t serial);
  // The entry's hold, taken out of it (none when the entry is gone or newer); dropped by the caller
  // after the lock is let go.
  std::shared_ptr<void> take_hold(const std::string& run_id, std::uint64_t serial);
  // Gives the entry its task handle; false when the entry is gone (the run was stopped first).
  bool attach_task(const std::string& run_id, std::uint64_t serial, core::async::AbortHandle task);

  bool contains(const std::string& run_id) const;
  bool any_of(const std::function<bool(const ActiveRun&)>& pred) const;
  std::vector<ActiveRunInfo> snapshot() const;
  std::vector<std::string> ids_where(const std::function<bool(const ActiveRun&)>& pred) const;
  std::size_t size() const;
  // Removes every entry, stopping each run.
  void clear();

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::unique_ptr<ActiveRun>> runs_;
  std::uint64_t next_serial_ = 1;
};

}  // namespace brindlecrest::app
