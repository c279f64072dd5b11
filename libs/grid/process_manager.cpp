#include "grid/process_manager.hpp"

#include <algorithm>
#include <ctime>
#include <set>

#include <boost/asio/this_coro.hpp>

#include "core/async/runtime.hpp"
#include "core/log/log.hpp"
#include "grid/owned_pids.hpp"
#include "grid/process_manager_detail.hpp"
#include "platform/process_tree.hpp"
#include "platform/remove_dir.hpp"

namespace brindlecrest::grid {
namespace fs = std::filesystem;
namespace async = core::async;
using detail::kTarget;

LaunchGateGuard& LaunchGateGuard::operator=(LaunchGateGuard&& o) noexcept {
  if (this != &o) {
    release();
    manager_ = std::move(o.manager_);
  }
  return *this;
}

LaunchGateGuard::~LaunchGateGuard() { release(); }

void LaunchGateGuard::release() {
  if (auto m = std::exchange(manager_, nullptr)) m->open_launch_gate();
}

std::shared_ptr<ProcessManager> ProcessManager::create(std::shared_ptr<SharedAdmission> admission,
                                                       std::shared_ptr<SnapshotStorage> snapshots,
                                                       std::shared_ptr<BrowserLauncher> launcher,
                                                       std::shared_ptr<const FingerprintScriptProvider> scripts,
                                                       ProcessManagerOptions options) {
  std::shared_ptr<ProcessManager> manager(new ProcessManager(
      std::move(admission), std::move(snapshots), std::move(launcher), std::move(scripts), std::move(options)));
  // Past a stop's deadline the browsers still running are ended where they are.
  manager->lifecycle_ =
      std::make_unique<async::ServiceLifecycle>("The process manager", [weak = std::weak_ptr<ProcessManager>(manager)] {
        if (auto m = weak.lock())
          m->end_remaining_browsers("The process manager's stop passed its deadline; forcing process tree termination");
      });
  (void)manager->lifecycle_->start();
  return manager;
}

bool ProcessManager::stop_begun() const {
  std::lock_guard lock(instances_->mu);
  return stop_begun_;
}

boost::asio::awaitable<void> ProcessManager::close_for_stop(std::shared_ptr<ProcessManager> self,
                                                            std::string profile_id) {
  auto closed = co_await self->close_profile(profile_id, std::string(kStopNote));
  if (!closed && !closed.error().is_not_running()) {
    core::log::warn(kTarget, "Could not close the profile while stopping the process manager",
                    {{"profile_id", profile_id}, {"error", closed.error().display()}});
  }
}

boost::asio::awaitable<async::StopReport> ProcessManager::stop(async::Clock::time_point deadline) {
  std::vector<std::string> running;
  bool first = false;
  {
    std::lock_guard lock(instances_->mu);
    first = !std::exchange(stop_begun_, true);
    if (first) {
      for (const auto& [id, instance] : instances_->map) running.push_back(id);
    }
  }
  if (first) {
    auto ex = co_await boost::asio::this_coro::executor;
    auto self = shared_from_this();
    for (auto& id : running) (void)lifecycle_->spawn(ex, close_for_stop(self, std::move(id)));
  }
  co_return co_await lifecycle_->stop(deadline);
}

ProcessManager::ProcessManager(std::shared_ptr<SharedAdmission> admission, std::shared_ptr<SnapshotStorage> snapshots,
                               std::shared_ptr<BrowserLauncher> launcher,
                               std::shared_ptr<const FingerprintScriptProvider> scripts, ProcessManagerOptions options)
    : admission_(std::move(admission)),
      snapshots_(std::move(snapshots)),
      launcher_(std::move(launcher)),
      scripts_(std::move(scripts)),
      options_(std::move(options)),
      processes_(options_.processes ? options_.processes : proc_process_table()),
      launch_gate_(async::watch::channel<bool>(true).first) {
  if (!options_.wall_clock) options_.wall_clock = [] { return std::chrono::system_clock::now(); };
  if (!options_.guard.probes.shared_lookup)
    options_.guard.probes.shared_lookup = std::make_shared<browser::guard::SharedExitLookup>();
  if (!options_.guard.probes.native_hints_cache)
    options_.guard.probes.native_hints_cache = std::make_shared<browser::guard::NativeHintsCache>();
}

ProcessManager::~ProcessManager() {
  end_remaining_browsers("ProcessManager dropped with active browser instance; forcing process tree termination");
}

void ProcessManager::end_remaining_browsers(std::string_view why) {
  {
    std::lock_guard lock(watchdogs_mu_);
    for (auto& [id, h] : watchdogs_) h.stop();
    watchdogs_.clear();
  }
  {
    std::lock_guard lock(guards_->mu);
    for (auto& [id, g] : guards_->map) {
      g->cancel.cancel();
      if (g->follower) g->follower->abort();
      if (g->client) g->client->shutdown();
    }
    guards_->map.clear();
  }
  std::lock_guard lock(instances_->mu);
  for (auto& [id, instance] : instances_->map) {
    auto& process = instance->browser.process;
    if (const auto pid = process.id()) {
      owned_browser_pids::remove(*pid);
      core::log::warn(kTarget, why, {{"profile_id", id}, {"pid", *pid}});
    }
    process.kill();
    // The staging folder keeps its session marker: the next launch saves what it holds.
    core::log::warn(kTarget, "Staging directory kept for recovery at the next launch",
                    {{"profile_id", id}, {"path", instance->staging_dir.string()}});
  }
  instances_->map.clear();
}

void ProcessManager::set_orphan_sweep_root(const fs::path& root) {
  auto made = make_orphan_sweep_root(root);
  std::lock_guard lock(root_mu_);
  orphan_sweep_root_ = std::move(made);
}

std::optional<OrphanSweepRoot> ProcessManager::orphan_sweep_root() const {
  std::lock_guard lock(root_mu_);
  return orphan_sweep_root_;
}

bool ProcessManager::is_running(std::string_view profile_id) const {
  std::lock_guard lock(instances_->mu);
  return instances_->map.contains(profile_id);
}

std::optional<std::uint32_t> ProcessManager::pid_of(std::string_view profile_id) const {
  std::lock_guard lock(instances_->mu);
  auto it = instances_->map.find(profile_id);
  if (it == instances_->map.end()) return std::nullopt;
  return it->second->browser.process.id();
}

std::optional<std::uint16_t> ProcessManager::debug_port_of(std::string_view profile_id) const {
  std::lock_guard lock(instances_->mu);
  auto it = instances_->map.find(profile_id);
  if (it == instances_->map.end()) return std::nullopt;
  return it->second->browser.debug_port;
}

std::optional<fs::path> ProcessManager::staging_dir_of(std::string_view profile_id) const {
  std::lock_guard lock(instances_->mu);
  auto it = instances_->map.find(profile_id);
  if (it == instances_->map.end()) return std::nullopt;
  return it->second->staging_dir;
}

std::vector<std::string> ProcessManager::running_profile_ids() const {
  std::lock_guard lock(instances_->mu);
  std::vector<std::string> out;
  out.reserve(instances_->map.size());
  for (const auto& [id, _] : instances_->map) out.push_back(id);
  return out;
}

std::size_t ProcessManager::running_count() const {
  std::lock_guard lock(instances_->mu);
  return instances_->map.size();
}

std::unique_ptr<BrowserInstance> ProcessManager::take_instance(std::string_view profile_id) {
  std::lock_guard lock(instances_->mu);
  auto it = instances_->map.find(profile_id);
  if (it == instances_->map.end()) return nullptr;
  auto out = std::move(it->second);
  instances_->map.erase(it);
  return out;
}

std::unique_ptr<FingerprintGuard> ProcessManager::take_guard(std::string_view profile_id) {
  std::lock_guard lock(guards_->mu);
  auto it = guards_->map.find(profile_id);
  if (it == guards_->map.end()) return nullptr;
  auto out = std::move(it->second);
  guards_->map.erase(it);
  return out;
}

bool ProcessManager::has_fingerprint_guard(std::string_view profile_id) const {
  std::lock_guard lock(guards_->mu);
  return guards_->map.contains(profile_id);
}

GuardStates ProcessManager::guard_states() const {
  std::vector<std::string> running;
  {
    std::lock_guard lock(instances_->mu);
    for (const auto& [id, instance] : instances_->map) running.push_back(id);
  }
  std::ranges::sort(running);
  GuardStates out;
  std::lock_guard lock(guards_->mu);
  for (auto& id : running) (guards_->map.contains(id) ? out.guarded : out.unguarded).push_back(std::move(id));
  return out;
}

boost::asio::awaitable<void> ProcessManager::stop_fingerprint_guard(std::string profile_id) {
  if (auto guard = take_guard(profile_id)) co_await guard->shutdown();
}

void ProcessManager::stop_control_watchdog(std::string_view profile_id) {
  std::optional<WatchdogHandle> handle;
  {
    std::lock_guard lock(watchdogs_mu_);
    auto it = watchdogs_.find(profile_id);
    if (it == watchdogs_.end()) return;
    handle.emplace(std::move(it->second));
    watchdogs_.erase(it);
  }
  handle->stop();
}

bool ProcessManager::has_control_watchdog(std::string_view profile_id) const {
  std::lock_guard lock(watchdogs_mu_);
  return watchdogs_.contains(profile_id);
}

std::shared_ptr<async::Semaphore> ProcessManager::turn_of(std::string_view profile_id) {
  std::lock_guard lock(turns_mu_);
  std::erase_if(turns_, [](const auto& e) { return e.second.expired(); });
  auto& slot = turns_[std::string(profile_id)];
  if (auto live = slot.lock()) return live;
  auto made = std::make_shared<async::Semaphore>(1);
  slot = made;
  return made;
}

LaunchGateGuard ProcessManager::close_launch_gate() {
  {
    std::lock_guard lock(gate_mu_);
    if (gate_closers_++ == 0) launch_gate_.send(false);
  }
  return LaunchGateGuard(shared_from_this());
}

void ProcessManager::open_launch_gate() {
  std::lock_guard lock(gate_mu_);
  if (gate_closers_ > 0 && --gate_closers_ == 0) launch_gate_.send(true);
}

boost::asio::awaitable<void> ProcessManager::wait_for_launch_gate() {
  auto rx = launch_gate_.subscribe();
  while (!rx.borrow_and_update()) {
    if (!co_await rx.changed()) co_return;
  }
}

boost::asio::awaitable<core::Result<void, std::error_code>> ProcessManager::remove_dir_with_retry(fs::path path) {
  std::error_code last;
  for (std::uint32_t attempt = 1;; ++attempt) {
    auto remove_job = async::spawn_blocking([path] { return platform::fs::remove_dir_all_robust(path); });
    auto job = co_await remove_job.join();
    if (job && *job) co_return core::Ok;
    last = !job ? std::make_error_code(std::errc::interrupted)
                : (job->error().code ? job->error().code : std::make_error_code(std::errc::io_error));
    if (attempt >= options_.removal_attempts) co_return core::Err(last);
    co_await async::sleep_for(options_.removal_pause_unit * attempt);
  }
}

boost::asio::awaitable<void> ProcessManager::cleanup_zombies() {
  std::set<std::uint64_t> spared;
  {
    std::lock_guard lock(instances_->mu);
    for (const auto& [id, instance] : instances_->map)
      if (auto pid = instance->browser.process.id()) spared.insert(*pid);
  }
  auto root = orphan_sweep_root();
  auto processes = processes_;
  auto scan_job = async::spawn_blocking([root, spared, processes] { scan_zombies(root, spared, *processes); });
  (void)co_await scan_job.join();
}

boost::asio::awaitable<void> ProcessManager::startup_sweep(
    LaunchGateGuard gate, std::function<boost::asio::awaitable<void>()> before_reopen) {
  co_await cleanup_zombies();
  if (before_reopen) co_await before_reopen();
  gate.release();
}

fs::path ProcessManager::staging_dir_for(const fs::path& staging_root, std::string_view profile_id) {
  if (staging_root.is_absolute()) return staging_root / std::string(profile_id);
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (ec) return staging_root / std::string(profile_id);
  return cwd / staging_root / std::string(profile_id);
}

std::string ProcessManager::kept_aside_name(std::string_view profile_id, std::chrono::system_clock::time_point at) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm utc{};
  ::gmtime_r(&t, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &utc);
  return std::string(profile_id) + ".unsaved-" + stamp;
}

boost::asio::awaitable<core::Result<storage::Result<SnapshotRecord>, async::JoinError>> ProcessManager::snapshot_job(
    std::string profile_id, fs::path dir, std::string note) {
  auto snapshots = snapshots_;
  auto snapshot_task = async::spawn_blocking([snapshots, profile_id, dir, note] {
    // A close's snapshot always runs to the end: stopping half-way would lose the session.
    return snapshots->create_snapshot(profile_id, dir, note, core::async::CancellationToken{}, {});
  });
  co_return co_await snapshot_task.join();
}

}  // namespace brindlecrest::grid
