#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "browser/cdp/cdp_client.hpp"
#include "browser/guard/fingerprint_guard.hpp"
#include "browser/guard/protection_script.hpp"
#include "grid/guard_states.hpp"
#include "browser/launch/launcher.hpp"
#include "core/async/broadcast.hpp"
#include "core/async/cancellation.hpp"
#include "core/async/semaphore.hpp"
#include "core/async/service.hpp"
#include "core/async/task.hpp"
#include "core/async/watch.hpp"
#include "core/result.hpp"
#include "grid/admission.hpp"
#include "grid/grid_error.hpp"
#include "grid/network_wait.hpp"
#include "grid/orphan_sweep.hpp"
#include "grid/system_info.hpp"
#include "platform/child_process.hpp"
#include "platform/process_tree_async.hpp"
#include "storage/cas/snapshot_store.hpp"

namespace brindlecrest::grid {

using browser::guard::FingerprintGuard;
using browser::guard::FingerprintScriptProvider;
using browser::launch::BrowserLauncher;
using browser::launch::FingerprintConfig;
using browser::launch::LaunchedBrowser;
using browser::launch::ProxyConfig;
using browser::launch::WindowSize;
using storage::cas::SnapshotRecord;
using storage::cas::SnapshotStorage;

// What the caller moves into a launch: the browser's own request, carried to the launcher as it
// is, with where the profile is staged. The process manager fills in the user-data folder, the
// debug port when none is given, and the window size (the identity's screen when it has one).
struct LaunchSettings : browser::launch::BrowserLaunchSettings {
  std::filesystem::path staging_root;  // where the staging folders of all profiles live
  // Cancelled by the caller to abandon the launch: every wait gives up, whatever the launch has
  // started is ended and its staging folder removed before the launch answers a Cancelled error.
  core::async::CancellationToken cancel;
  // A lookup of the exit's position that needs no browser (over the profile's own proxy, or
  // direct without one). When set, the launch starts it as soon as the start is admitted, so that
  // it runs beside the browser's start, and the fingerprint guard takes its answer.
  browser::guard::ExitPositionLookup exit_position;
};

// What a launch answers: the browser's verified DevTools port and its process id, and a handle on
// the connection the browser was proven on, attached to its first page (null when the launcher
// takes no fingerprint guard). The handle belongs to the guard: callers never shut it down.
struct LaunchedProfile {
  std::uint16_t debug_port = 0;
  std::uint32_t pid = 0;
  std::shared_ptr<browser::cdp::CdpClient> first_page;
};

// A registered browser that ended by itself (not in a close, a reap or a stop), told the moment
// its process exits. It stays registered until reap_exited_browsers() cleans up after it.
struct BrowserExit {
  std::string profile_id;
  std::uint32_t pid = 0;
  std::optional<platform::ExitStatus> status;  // none when it could not be read
};

// The task that tells a browser's exit; it ends with the instance it watches.
class ExitWatchTask {
 public:
  ExitWatchTask() = default;
  explicit ExitWatchTask(core::async::AbortHandle task) : task_(std::move(task)) {}
  ExitWatchTask(ExitWatchTask&& other) noexcept : task_(std::exchange(other.task_, {})) {}
  ExitWatchTask& operator=(ExitWatchTask&& other) noexcept {
    if (this != &other) {
      task_.abort();
      task_ = std::exchange(other.task_, {});
    }
    return *this;
  }
  ~ExitWatchTask() { task_.abort(); }

 private:
  core::async::AbortHandle task_;
};

// One running browser of the process manager.
struct BrowserInstance {
  LaunchedBrowser browser;
  std::filesystem::path staging_dir;
  ExitWatchTask exit_watch;
};

// Limits of the watchdog that holds a proxied profile's network back while control is lost.
struct WatchdogOptions {
  std::chrono::milliseconds first_backoff{2000};
  std::chrono::milliseconds max_backoff{30000};
  std::chrono::milliseconds probe_period{15000};
  std::chrono::milliseconds probe_timeout{3000};
};

// The process manager's waits; tests shorten them.
struct ProcessManagerOptions {
  std::chrono::milliseconds ownership_deadline{10000};
  // At most 250 ms; a refused connect costs next to nothing, and a browser that answers late
  // should not wait a long pause more.
  std::chrono::milliseconds ownership_pause{50};
  // The browser's output announces its endpoint; one still silent this long after the launcher
  // returned (a wrapper that keeps the output to itself) is looked for on its port every
  // ownership_pause instead.
  std::chrono::milliseconds endpoint_notice_grace{3000};
  // Without a fingerprint guard, a browser that exits this soon after its start failed to start.
  std::chrono::milliseconds early_exit_watch{200};
  std::chrono::milliseconds cpu_recheck_pause{200};
  std::chrono::milliseconds close_settle{150};
  std::chrono::milliseconds browser_close_timeout{5000};
  std::chrono::milliseconds close_kill_grace{1000};
  std::chrono::milliseconds reap_kill_grace{300};
  std::chrono::milliseconds removal_pause_unit{250};
  std::uint32_t removal_attempts = 8;
  std::uint32_t graceful_connect_attempts = 2;
  browser::guard::GuardOptions guard;
  browser::cdp::DiscoveryOptions discovery;
  WatchdogOptions watchdog;
  // The process table the orphan sweep reads; null: /proc.
  std::shared_ptr<ProcessTable> processes;
  // The wall clock of the kept-aside folder names.
  std::function<std::chrono::system_clock::time_point()> wall_clock;
};

class ProcessManager;

// Holds the launch gate closed; dropping it opens the gate again.
class LaunchGateGuard {
 public:
  explicit LaunchGateGuard(std::shared_ptr<ProcessManager> manager) : manager_(std::move(manager)) {}
  LaunchGateGuard(LaunchGateGuard&&) noexcept = default;
  LaunchGateGuard& operator=(LaunchGateGuard&&) noexcept;
  ~LaunchGateGuard();
  void release();

 private:
  std::shared_ptr<ProcessManager> manager_;
};

// Owns every browser the application starts: stages a profile's folder from its snapshot,
// starts, proves and protects the browser, closes it with a new snapshot, reaps the ones that
// ended by themselves and sweeps orphans of earlier runs. A launch, a close and a reap of one
// profile never overlap: each holds the profile's turn for its whole run. It follows the stop
// contract of long-lived services.
class ProcessManager : public std::enable_shared_from_this<ProcessManager>, public core::async::Service {
 public:
  static std::shared_ptr<ProcessManager> create(std::shared_ptr<SharedAdmission> admission,
                                                std::shared_ptr<SnapshotStorage> snapshots,
                                                std::shared_ptr<BrowserLauncher> launcher,
                                                std::shared_ptr<const FingerprintScriptProvider> scripts,
                                                ProcessManagerOptions options = {});
  // Ends the trees of the browsers still running. Their staging folders stay, with their session
  // markers, so the next launch of each profile saves what the session left.
  ~ProcessManager();
  ProcessManager(const ProcessManager&) = delete;
  ProcessManager& operator=(const ProcessManager&) = delete;

  // Refuses new launches, fails those still in progress before they register, and closes every
  // running profile at once, each saved as a snapshot noted kStopNote. When the deadline passes
  // first, the closes still going are abandoned and every browser left is ended: its staging
  // folder keeps its session marker, so the next launch of the profile saves it. Closing a
  // profile stays possible after a stop; stopping twice is harmless.
  boost::asio::awaitable<core::async::StopReport> stop(core::async::Clock::time_point deadline) override;
  static constexpr std::string_view kStopNote = "Closed when the application stopped its browsers";

  // Sets (or, for a path that names no directory, clears with a warning) the orphan sweep root.
  void set_orphan_sweep_root(const std::filesystem::path& root);
  std::optional<OrphanSweepRoot> orphan_sweep_root() const;

  // Starts the profile's browser and answers how to reach it. Waits while the launch gate is
  // closed. A failure, the settings' token cancelled, or the caller abandoning the launch at any
  // wait, ends the browser and removes the staging folder; stored snapshots are never changed.
  boost::asio::awaitable<core::Result<LaunchedProfile, GridError>> launch_profile(LaunchSettings settings);

  // Ends the profile's browser (gracefully when its port is still this browser's), saves the
  // staging folder as a new snapshot noted with `reason` and removes the folder. A failed
  // snapshot keeps the folder with its session marker, so the next launch saves it.
  boost::asio::awaitable<core::Result<SnapshotRecord, GridError>> close_profile(std::string profile_id,
                                                                                std::string reason);

  // Cleans up after every browser that ended by itself and answers their profiles. Never fails.
  boost::asio::awaitable<std::vector<std::string>> reap_exited_browsers();

  // Tells every exit of a registered browser as it happens (its process descriptor is awaited,
  // nothing polls); what a close, a reap or a stop ends is not told. Only exits after the
  // subscription reach the receiver: subscribe before the launches, then reap once. A receiver
  // that lagged behind has missed exits: reap_exited_browsers() finds them all.
  core::async::broadcast::Receiver<BrowserExit> subscribe_browser_exits() const { return exits_.subscribe(); }

  // Ends browsers an earlier run left under the orphan sweep root. Never fails.
  boost::asio::awaitable<void> cleanup_zombies();

  // Closes the launch gate until the guard is dropped.
  LaunchGateGuard close_launch_gate();
  // Launches held back by the closed gate right now.
  std::size_t launches_waiting_for_gate() const { return launch_gate_.receiver_count(); }
  // The start-up sweep, run while `gate` holds launches back: ends orphaned browsers, then runs
  // `before_reopen` (the caller empties its registry of running browsers there), and only then
  // opens the gate, so that no launch publishes an endpoint the clearing would wipe.
  boost::asio::awaitable<void> startup_sweep(LaunchGateGuard gate,
                                             std::function<boost::asio::awaitable<void>()> before_reopen = {});

  // Read-only queries; each reads the state once.
  bool is_running(std::string_view profile_id) const;
  bool has_instance(std::string_view profile_id) const { return is_running(profile_id); }
  std::optional<std::uint32_t> pid_of(std::string_view profile_id) const;
  std::optional<std::uint16_t> debug_port_of(std::string_view profile_id) const;
  std::vector<std::string> running_profile_ids() const;
  std::vector<std::string> instance_ids() const { return running_profile_ids(); }
  std::size_t running_count() const;
  std::optional<std::filesystem::path> staging_dir_of(std::string_view profile_id) const;

  NetworkWaitRegistry& network_waits() { return *network_waits_; }
  std::optional<NetworkWait> network_wait_of(std::string_view profile_id) const {
    return network_waits_->get(profile_id);
  }
  void set_network_wait(std::string_view profile_id, std::optional<NetworkWait> state) {
    network_waits_->set(profile_id, state);
  }
  std::vector<NetworkWaitChange> network_wait_snapshot() const { return network_waits_->snapshot(); }
  core::async::broadcast::Receiver<NetworkWaitChange> subscribe_network_wait() const {
    return network_waits_->subscribe();
  }

  // Stops the profile's control watchdog, if it has one: cancel, then abort.
  void stop_control_watchdog(std::string_view profile_id);
  bool has_control_watchdog(std::string_view profile_id) const;
  // Removes the profile's fingerprint guard and shuts it down (at most its stop limit).
  boost::asio::awaitable<void> stop_fingerprint_guard(std::string profile_id);
  bool has_fingerprint_guard(std::string_view profile_id) const;
  // Both lists from one reading, so that the count and a profile's own state never disagree.
  GuardStates guard_states() const;

  const std::shared_ptr<SharedAdmission>& admission() const { return admission_; }
  const ProcessManagerOptions& options() const { return options_; }

  // Removes a folder tree in up to `removal_attempts` attempts with growing pauses; the error of
  // the last attempt when all fail.
  boost::asio::awaitable<core::Result<void, std::error_code>> remove_dir_with_retry(std::filesystem::path path);

  // The staging folder of a profile under `staging_root` (made absolute).
  static std::filesystem::path staging_dir_for(const std::filesystem::path& staging_root, std::string_view profile_id);
  // The kept-aside name of a session that could not be saved: "<id>.unsaved-%Y%m%dT%H%M%S" (UTC).
  static std::string kept_aside_name(std::string_view profile_id, std::chrono::system_clock::time_point at);

  // Fills the staging folder: saves sessions left by earlier runs, restores the latest snapshot
  // (an empty folder only when the profile has none), removes stale locks, writes the marker.
  // `keep_dir` is set when the folder holds a session that must not be removed.
  boost::asio::awaitable<core::Result<void, GridError>> prepare_staging_dir(std::string profile_id,
                                                                            std::filesystem::path staging_dir,
                                                                            bool& keep_dir);

 private:
  friend class LaunchGateGuard;
  struct Launch;
  struct Watchdog;

  struct Instances {
    mutable std::mutex mu;
    std::map<std::string, std::unique_ptr<BrowserInstance>, std::less<>> map;
  };
  struct Guards {
    mutable std::mutex mu;
    std::map<std::string, std::unique_ptr<FingerprintGuard>, std::less<>> map;
  };
  struct WatchdogHandle {
    core::async::CancellationToken token;
    core::async::Task<void> task;
    void stop() {
      token.cancel();
      task.abort();
    }
  };

  ProcessManager(std::shared_ptr<SharedAdmission> admission, std::shared_ptr<SnapshotStorage> snapshots,
                 std::shared_ptr<BrowserLauncher> launcher, std::shared_ptr<const FingerprintScriptProvider> scripts,
                 ProcessManagerOptions options);

  // The profile's turn: launches, closes and reaps of one profile run one at a time.
  std::shared_ptr<core::async::Semaphore> turn_of(std::string_view profile_id);
  std::unique_ptr<BrowserInstance> take_instance(std::string_view profile_id);
  std::unique_ptr<FingerprintGuard> take_guard(std::string_view profile_id);
  void open_launch_gate();
  // Ends every browser left, its watchdog and its guard, keeping the staging folders.
  void end_remaining_browsers(std::string_view why);
  bool stop_begun() const;
  static boost::asio::awaitable<void> close_for_stop(std::shared_ptr<ProcessManager> self, std::string profile_id);
  boost::asio::awaitable<void> wait_for_launch_gate();

  boost::asio::awaitable<core::Result<LaunchedProfile, GridError>> launch_in_turn(LaunchSettings settings);
  boost::asio::awaitable<core::Result<SnapshotRecord, GridError>> close_in_turn(std::string profile_id,
                                                                                std::string reason);
  boost::asio::awaitable<void> reap_one(std::string profile_id, std::optional<std::uint32_t> pid);
  boost::asio::awaitable<bool> close_browser_gracefully(platform::ChildProcess& child, std::uint16_t port);
  boost::asio::awaitable<void> recover_unsaved_session(const std::string& profile_id,
                                                       const std::filesystem::path& staging_dir,
                                                       std::optional<std::string>& unkept);
  boost::asio::awaitable<void> save_kept_aside_sessions(const std::string& profile_id,
                                                        const std::filesystem::path& staging_dir);
  // Saves the folder as a snapshot on a blocking job.
  boost::asio::awaitable<core::Result<storage::Result<SnapshotRecord>, core::async::JoinError>> snapshot_job(
      std::string profile_id, std::filesystem::path dir, std::string note);
  void start_control_watchdog(const std::string& profile_id, std::optional<FingerprintConfig> fingerprint,
                              std::optional<browser::cdp::Json> geolocation, std::uint32_t pid, std::uint16_t port,
                              bool headless, bool native_do_not_track, browser::launch::LaunchRelay& relay,
                              browser::cdp::ClosedWatcher closed);
  static boost::asio::awaitable<void> control_watchdog(std::shared_ptr<Watchdog> w);
  static boost::asio::awaitable<void> stop_guard_in(std::shared_ptr<Guards> guards, std::string profile_id);
  // Starts telling the exit of the browser just registered for the profile.
  void watch_exit(const std::string& profile_id, std::uint32_t pid, platform::process::ExitWatch watch);
  static boost::asio::awaitable<void> tell_exit(std::weak_ptr<ProcessManager> weak, std::string profile_id,
                                                std::uint32_t pid, platform::process::ExitWatch watch);

  std::shared_ptr<SharedAdmission> admission_;
  std::shared_ptr<SnapshotStorage> snapshots_;
  std::shared_ptr<BrowserLauncher> launcher_;
  std::shared_ptr<const FingerprintScriptProvider> scripts_;
  ProcessManagerOptions options_;
  std::shared_ptr<ProcessTable> processes_;

  mutable std::mutex root_mu_;
  std::optional<OrphanSweepRoot> orphan_sweep_root_;

  std::shared_ptr<Instances> instances_ = std::make_shared<Instances>();
  std::shared_ptr<Guards> guards_ = std::make_shared<Guards>();
  mutable std::mutex watchdogs_mu_;
  std::map<std::string, WatchdogHandle, std::less<>> watchdogs_;
  std::shared_ptr<NetworkWaitRegistry> network_waits_ = std::make_shared<NetworkWaitRegistry>();
  core::async::broadcast::Sender<BrowserExit> exits_ = core::async::broadcast::channel<BrowserExit>(64).first;

  std::mutex turns_mu_;
  std::map<std::string, std::weak_ptr<core::async::Semaphore>, std::less<>> turns_;

  std::unique_ptr<core::async::ServiceLifecycle> lifecycle_;
  // Set under `instances_->mu`, so that a launch registers before the stop lists the running
  // profiles or not at all.
  bool stop_begun_ = false;

  std::mutex gate_mu_;
  std::size_t gate_closers_ = 0;
  core::async::watch::Sender<bool> launch_gate_;
};

}  // namespace brindlecrest::grid
