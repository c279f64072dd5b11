// Ending a profile's browser: the close the user asks for, and the reap of browsers that ended
// by themselves. Both save the staging folder before removing it, and keep it when they cannot.
#include "grid/process_manager.hpp"

#include <poll.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "browser/cdp/discovery.hpp"
#include "core/async/runtime.hpp"
#include "core/log/log.hpp"
#include "grid/owned_pids.hpp"
#include "grid/process_manager_detail.hpp"
#include "platform/process_tree.hpp"
#include "platform/process_tree_async.hpp"

namespace brindlecrest::grid {
namespace fs = std::filesystem;
namespace async = core::async;
namespace cdp = browser::cdp;
using detail::kTarget;
using detail::ms_since;

namespace {

// Whether the child has exited, without reaping it: while it stays a zombie its process id and
// group cannot be given to another process, so its helpers can still be ended by that id.
bool exited_unreaped(platform::ChildProcess& child) {
  if (child.pidfd() < 0) {
    auto st = child.try_wait();
    return !st || *st;
  }
  pollfd p{.fd = child.pidfd(), .events = POLLIN, .revents = 0};
  return ::poll(&p, 1, 0) != 0;
}

boost::asio::awaitable<void> stop_relay(std::optional<browser::launch::LaunchRelay> relay) {
  if (!relay || !relay->relay) co_return;
  co_await relay->relay->stop(std::chrono::seconds(2));
}

}  // namespace

boost::asio::awaitable<core::Result<SnapshotRecord, GridError>> ProcessManager::close_profile(std::string profile_id,
                                                                                              std::string reason) {
  auto turn = turn_of(profile_id);
  auto permit = co_await turn->acquire();
  if (!permit) co_return core::Err(GridError::not_running(profile_id));
  co_return co_await close_in_turn(std::move(profile_id), std::move(reason));
}

boost::asio::awaitable<bool> ProcessManager::close_browser_gracefully(platform::ChildProcess& child,
                                                                      std::uint16_t port) {
  if (auto st = child.try_wait(); st && *st) co_return true;
  auto client = co_await cdp::CdpClient::connect_browser(port, options_.graceful_connect_attempts, options_.discovery);
  if (!client) {
    core::log::debug(kTarget, "Could not reach the browser to close it gracefully",
                     {{"port", port}, {"error", client.error().display()}});
    co_return false;
  }
  using namespace boost::asio::experimental::awaitable_operators;
  auto conn = *client;
  auto close = [&]() -> boost::asio::awaitable<void> {
    (void)co_await conn->send_with_timeout("Browser.close", cdp::Json::empty_object(), options_.browser_close_timeout);
  };
  // && gives the value of its only non-void side.
  const bool exited =
      co_await (close() && platform::process::wait_for_exit_async(child, options_.browser_close_timeout));
  conn->shutdown();
  co_return exited;
}

boost::asio::awaitable<core::Result<SnapshotRecord, GridError>> ProcessManager::close_in_turn(std::string profile_id,
                                                                                              std::string reason) {
  auto instance = take_instance(profile_id);
  if (!instance) co_return core::Err(GridError::not_running(profile_id));
  stop_control_watchdog(profile_id);
  network_waits_->set(profile_id, std::nullopt);

  const auto started = async::Clock::now();
  auto stage = started;
  co_await stop_fingerprint_guard(profile_id);
  const auto guard_ms = ms_since(stage);

  auto& process = instance->browser.process;
  const auto pid = process.id();
  if (pid) owned_browser_pids::remove(*pid);
  core::log::info(kTarget, "Stopping Chromium instance", {{"profile_id", profile_id}});

  const std::uint16_t port = instance->browser.debug_port;
  if (launcher_->supports_fingerprint_guard()) {
    bool ours = false;
    if (pid) ours = static_cast<bool>(co_await cdp::CdpClient::connect_owned_browser(port, *pid, options_.discovery));
    if (ours) {
      if (!co_await close_browser_gracefully(process.child(), port))
        core::log::warn(kTarget, "Chromium did not exit after Browser.close; killing its process tree",
                        {{"profile_id", profile_id}});
    } else {
      core::log::debug(kTarget, "Skipping graceful CDP close because the port is not our browser",
                       {{"profile_id", profile_id}, {"port", port}});
      core::log::warn(kTarget,
                      "Skipping Browser.close and terminating the launched browser by its owned process handle",
                      {{"profile_id", profile_id}});
    }
  }
  const auto graceful_close_ms = ms_since(stage);

  if (auto killed = co_await platform::process::kill_process_tree_async(process.child(), options_.close_kill_grace);
      !killed) {
    core::log::warn(kTarget, "Failed to cleanly terminate Chromium process tree during close_profile",
                    {{"profile_id", profile_id}, {"error", killed.error().display()}});
  }
  const auto kill_tree_ms = ms_since(stage);

  co_await stop_relay(std::move(instance->browser.relay));
  instance->browser.relay.reset();
  const auto relay_ms = ms_since(stage);

  co_await async::sleep_for(options_.close_settle);
  const auto settle_ms = ms_since(stage);

  auto snapshot = co_await snapshot_job(profile_id, instance->staging_dir, reason);
  const auto snapshot_ms = ms_since(stage);
  const bool saved = snapshot && *snapshot;

  // Without a new snapshot the folder is the only copy of the session: it stays, marker and all,
  // and the next launch of the profile saves it before restoring.
  if (saved) {
    if (auto removed = co_await remove_dir_with_retry(instance->staging_dir); !removed) {
      core::log::warn(kTarget, "Failed to remove staging directory during close_profile",
                      {{"profile_id", profile_id},
                       {"path", instance->staging_dir.string()},
                       {"error", io_error_text(removed.error())}});
    }
  }
  const auto remove_staging_ms = ms_since(stage);
  const auto total_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(async::Clock::now() - started).count());
  core::log::debug(kTarget, "Profile stop stage timings",
                   {{"profile_id", profile_id},
                    {"guard_ms", guard_ms},
                    {"graceful_close_ms", graceful_close_ms},
                    {"kill_tree_ms", kill_tree_ms},
                    {"relay_ms", relay_ms},
                    {"settle_ms", settle_ms},
                    {"snapshot_ms", snapshot_ms},
                    {"remove_staging_ms", remove_staging_ms},
                    {"total_ms", total_ms}});

  if (saved) {
    core::log::info(kTarget, "Profile closed and snapshot saved via Storage Trait",
                    {{"profile_id", profile_id}, {"snapshot_id", (*snapshot)->snapshot_id}});
    co_return std::move(**snapshot);
  }
  GridError error = !snapshot ? GridError::process(profile_id, GridError::IoKind::Other,
                                                   "Snapshot join error: " + snapshot.error().display())
                              : GridError::from_storage(profile_id, std::move(*snapshot).error());
  core::log::warn(kTarget, "Failed to create snapshot during close_profile; staging directory kept for the next launch",
                  {{"profile_id", profile_id}, {"path", instance->staging_dir.string()}, {"error", error.display()}});
  co_return core::Err(std::move(error));
}

boost::asio::awaitable<std::vector<std::string>> ProcessManager::reap_exited_browsers() {
  std::vector<std::pair<std::string, std::optional<std::uint32_t>>> ended;
  {
    std::lock_guard lock(instances_->mu);
    for (auto& [id, instance] : instances_->map) {
      auto& process = instance->browser.process;
      const auto pid = process.id();
      if (!pid) {
        ended.emplace_back(id, std::nullopt);
        continue;
      }
      if (exited_unreaped(process.child())) ended.emplace_back(id, pid);
    }
  }
  std::vector<std::string> ids;
  ids.reserve(ended.size());
  for (auto& [id, pid] : ended) {
    ids.push_back(id);
    auto turn = turn_of(id);
    auto permit = co_await turn->acquire();
    if (!permit) continue;
    co_await reap_one(id, pid);
  }
  co_return ids;
}

void ProcessManager::watch_exit(const std::string& profile_id, std::uint32_t pid,
                                platform::process::ExitWatch watch) {
  // Without a process descriptor there is no exit to await; the reap still finds it.
  if (!watch.valid()) return;
  // Started once the instance is registered, so that an exit at once still finds it.
  auto task = async::spawn(tell_exit(weak_from_this(), profile_id, pid, std::move(watch)));
  std::lock_guard lock(instances_->mu);
  auto it = instances_->map.find(profile_id);
  if (it != instances_->map.end() && it->second->browser.process.id() == pid)
    it->second->exit_watch = ExitWatchTask(task.abort_handle());
  else
    task.abort();
}

boost::asio::awaitable<void> ProcessManager::tell_exit(std::weak_ptr<ProcessManager> weak, std::string profile_id,
                                                       std::uint32_t pid, platform::process::ExitWatch watch) {
  auto status = co_await watch.exited();
  auto self = weak.lock();
  if (!self) co_return;
  {
    // A browser being closed, reaped or stopped has left the registry first; a watch that ended
    // for another reason than the exit tells nothing.
    std::lock_guard lock(self->instances_->mu);
    auto it = self->instances_->map.find(profile_id);
    if (it == self->instances_->map.end() || it->second->browser.process.id() != pid ||
        !exited_unreaped(it->second->browser.process.child()))
      co_return;
  }
  core::log::info(kTarget, "Chromium process exited by itself",
                  {{"profile_id", profile_id},
                   {"pid", pid},
                   {"status", status ? platform::to_string(*status) : std::string("unknown")}});
  (void)self->exits_.send(BrowserExit{std::move(profile_id), pid, status});
}

boost::asio::awaitable<void> ProcessManager::reap_one(std::string profile_id, std::optional<std::uint32_t> pid) {
  auto instance = take_instance(profile_id);
  if (!instance) co_return;
  stop_control_watchdog(profile_id);
  network_waits_->set(profile_id, std::nullopt);
  co_await stop_fingerprint_guard(profile_id);
  if (pid) owned_browser_pids::remove(*pid);
  core::log::info(kTarget, "Detected external or manual termination of Chromium process; cleaning up",
                  {{"profile_id", profile_id}});

  // The helpers of a browser that died can still write to its folder: end the tree before saving.
  if (pid) {
    const std::uint32_t root = *pid;
    auto tree_job = async::spawn_blocking([root] { platform::process::kill_process_tree(root); });
    (void)co_await tree_job.join();
  }
  if (auto killed = co_await platform::process::kill_process_tree_async(instance->browser.process.child(),
                                                                        options_.reap_kill_grace);
      !killed) {
    core::log::warn(kTarget, "Failed to terminate child process tree in reap_exited_browsers",
                    {{"profile_id", profile_id}, {"error", killed.error().display()}});
  }
  co_await stop_relay(std::move(instance->browser.relay));
  instance->browser.relay.reset();

  auto snapshot = co_await snapshot_job(profile_id, instance->staging_dir, std::string(detail::kAutoSaveNote));
  if (!snapshot) {
    core::log::warn(kTarget, "Auto-save snapshot task panicked on browser exit",
                    {{"profile_id", profile_id}, {"error", snapshot.error().display()}});
  } else if (!*snapshot) {
    core::log::warn(kTarget, "Failed to create auto-save snapshot on browser exit",
                    {{"profile_id", profile_id}, {"error", snapshot->error().display()}});
  }
  if (!snapshot || !*snapshot) {
    core::log::warn(kTarget, "Staging directory kept for the next launch",
                    {{"profile_id", profile_id}, {"path", instance->staging_dir.string()}});
    co_return;
  }
  if (auto removed = co_await remove_dir_with_retry(instance->staging_dir); !removed) {
    core::log::warn(kTarget, "Failed to remove staging directory during reap_exited_browsers",
                    {{"profile_id", profile_id},
                     {"path", instance->staging_dir.string()},
                     {"error", io_error_text(removed.error())}});
  }
}

}  // namespace brindlecrest::grid
