/*
 * Keeps the table of running runs behind one mutex and hands ownership of removed entries back to
 * the caller. An insert gives the entry a fresh serial, and the serial-taking calls act only while
 * that same entry is still in the map, so work left over from a replaced run cannot touch its
 * successor. Stopping a run happens in the entry's destructor, which insert, clear and the
 * removals keep outside the lock.
 */
#include "app/active_runs.hpp"

#include "app/lease_heartbeat.hpp"

namespace brindlecrest::app {

ActiveRun::~ActiveRun() {
  cancel_token.cancel();
  task.abort();
  if (heartbeat) heartbeat->request_stop();
}

std::uint64_t ActiveRuns::insert(const std::string& run_id, std::unique_ptr<ActiveRun> run) {
  // Declared outside the locked block so that the old entry is destroyed, and its run stopped,
  // after the mutex is released. The run passed in must not be null, as the other methods
  // dereference entries unchecked.
  std::unique_ptr<ActiveRun> replaced;
  std::uint64_t serial = 0;
  {
    std::lock_guard lock(mu_);
    serial = next_serial_++;
    run->serial = serial;
    auto& slot = runs_[run_id];
    replaced = std::move(slot);
    slot = std::move(run);
  }
  return serial;
}

std::unique_ptr<ActiveRun> ActiveRuns::remove(const std::string& run_id) {
  std::lock_guard lock(mu_);
  auto it = runs_.find(run_id);
  if (it == runs_.end()) return nullptr;
  auto run = std::move(it->second);
  runs_.erase(it);
  return run;
}

// With two inserts under "a" given serials 1 and 2, a call with 1 returns null and leaves entry 2
// alone.
std::unique_ptr<ActiveRun> ActiveRuns::remove_if_serial(const std::string& run_id, std::uint64_t serial) {
  std::lock_guard lock(mu_);
  auto it = runs_.find(run_id);
  if (it == runs_.end() || it->second->serial != serial) return nullptr;
  auto run = std::move(it->second);
  runs_.erase(it);
  return run;
}

std::shared_ptr<void> ActiveRuns::take_hold(const std::string& run_id, std::uint64_t serial) {
  std::lock_guard lock(mu_);
  auto it = runs_.find(run_id);
  if (it == runs_.end() || it->second->serial != serial) return nullptr;
  // The entry stays listed with an empty hold, so a second call returns null.
  return std::move(it->second->hold);
}

bool ActiveRuns::attach_task(const std::string& run_id, std::uint64_t serial, core::async::AbortHandle task) {
  std::lock_guard lock(mu_);
  auto it = runs_.find(run_id);
  if (it == runs_.end() || it->second->serial != serial) return false;
  it->second->task = std::move(task);
  return true;
}

bool ActiveRuns::contains(const std::string& run_id) const {
  std::lock_guard lock(mu_);
  return runs_.contains(run_id);
}

// The predicate runs under the non-recursive mutex, so it must not call back into this object.
bool ActiveRuns::any_of(const std::function<bool(const ActiveRun&)>& pred) const {
  std::lock_guard lock(mu_);
  for (const auto& [id, run] : runs_)
    if (pred(*run)) return true;
  return false;
}

std::vector<ActiveRunInfo> ActiveRuns::snapshot() const {
  std::lock_guard lock(mu_);
  std::vector<ActiveRunInfo> out;
  out.reserve(runs_.size());
  for (const auto& [id, run] : runs_)
    out.push_back(ActiveRunInfo{id, run->workflow_id, run->profile_id, run->status, run->started_at, run->workflow_name,
                                run->step_count});
  return out;
}

std::vector<std::string> ActiveRuns::ids_where(const std::function<bool(const ActiveRun&)>& pred) const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [id, run] : runs_)
    if (pred(*run)) out.push_back(id);
  return out;
}

void ActiveRuns::clear() {
  std::unordered_map<std::string, std::unique_ptr<ActiveRun>> dropped;
  {
    std::lock_guard lock(mu_);
    dropped.swap(runs_);
  }
}

std::size_t ActiveRuns::size() const {
  std::lock_guard lock(mu_);
  return runs_.size();
}

}  // namespace brindlecrest::app
