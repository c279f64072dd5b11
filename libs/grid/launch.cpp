// Starting a profile's browser: checks, admission, staging, start, ownership proof, fingerprint
// guard and registration.
#include "grid/process_manager.hpp"

#include <thread>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "browser/cdp/discovery.hpp"
#include "browser/launch/command_line.hpp"
#include "core/async/runtime.hpp"
#include "core/async/timeout.hpp"
#include "core/crypto.hpp"
#include "core/log/log.hpp"
#include "grid/owned_pids.hpp"
#include "grid/process_manager_detail.hpp"
#include "platform/path_component.hpp"
#include "platform/process_tree_async.hpp"
#include "platform/remove_dir.hpp"
#include "storage/cas/sanitizer.hpp"

namespace brindlecrest::grid {
namespace fs = std::filesystem;
namespace async = core::async;
namespace cdp = browser::cdp;
namespace launch = browser::launch;
using detail::kTarget;
using detail::ms_since;

namespace {

// A start that admission let through and that has not yet become a running instance. It counts
// against the browser limit until it is dropped.
class Reservation {
 public:
  explicit Reservation(std::shared_ptr<SharedAdmission> sa) : sa_(std::move(sa)) {}
  Reservation(Reservation&& o) noexcept : sa_(std::move(o.sa_)) {}
  Reservation& operator=(Reservation&&) = delete;
  ~Reservation() {
    if (!sa_) return;
    std::lock_guard lock(sa_->mu);
    --sa_->in_flight;
  }

 private:
  std::shared_ptr<SharedAdmission> sa_;
};

// The admission check of one start, run on a blocking thread. A CPU-saturated answer is read
// again after a pause, without holding the lock; only the second answer counts.
core::Result<Reservation, AdmissionDenied> check_admission(const std::shared_ptr<SharedAdmission>& sa,
                                                           const std::function<std::size_t()>& running,
                                                           std::chrono::milliseconds recheck_pause) {
  std::unique_lock lock(sa->mu);
  auto decision = sa->controller.check_spawn(running() + sa->in_flight);
  if (decision.kind == AdmissionDecision::Kind::Denied) return core::Err(decision.denied);
  if (decision.kind == AdmissionDecision::Kind::CpuSaturation) {
    lock.unlock();
    std::this_thread::sleep_for(recheck_pause);
    lock.lock();
    if (auto ok = sa->controller.check_capacity(decision.available_ram_mb, decision.cpu_percent); !ok)
      return core::Err(ok.error());
    // Other starts may have been admitted during the pause.
    const auto max = sa->controller.limits().max_active_browsers;
    if (running() + sa->in_flight >= max)
      return core::Err(AdmissionDenied{AdmissionDenialReason::MaximumBrowsers, max, decision.available_ram_mb,
                                       decision.cpu_percent});
  }
  ++sa->in_flight;
  return Reservation(sa);
}

browser::BrowserError launch_error(std::string text) { return browser::BrowserError::launch(std::move(text)); }

GridError stopping_error(const std::string& id) {
  return GridError::process(id, GridError::IoKind::Other,
                            async::ServiceError{async::ServiceError::Kind::kStopped, "The process manager"}.display());
}

// Browsers with the same proxy settings (or none) leave through the same exit. Hashed: the
// settings hold the proxy's password.
std::string network_exit_key(const std::optional<ProxyConfig>& proxy) {
  return proxy ? "proxy:" + core::sha256_hex(proxy->to_json()) : std::string("direct");
}

// Runs `op` unless `cancel` fires first: none then, and the operation's own waits are cancelled.
// Only for waits that leave nothing running behind them (no blocking job).
template <class T>
boost::asio::awaitable<std::optional<T>> unless_cancelled(const async::CancellationToken& cancel,
                                                          boost::asio::awaitable<T> op) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto first = co_await (std::move(op) || cancel.cancelled());
  if (first.index() != 0) co_return std::nullopt;
  co_return std::move(std::get<0>(first));
}

boost::asio::awaitable<bool> unless_cancelled(const async::CancellationToken& cancel,
                                              boost::asio::awaitable<void> op) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto first = co_await (std::move(op) || cancel.cancelled());
  co_return first.index() == 0;
}

// Suspends until the browser exits (its process descriptor becomes readable) and gives its
// status; no polling. Cancelled with the waiting branch.
boost::asio::awaitable<std::string> browser_exit(launch::BrowserProcess& process) {
  auto& child = process.child();
  while (!co_await platform::process::wait_for_exit_async(child, std::chrono::hours(24))) {
  }
  const auto status = child.exit_status();
  co_return status ? platform::to_string(*status) : std::string("unknown");
}

// The exit's position, looked up once for the browsers that start together through one exit.
boost::asio::awaitable<std::optional<core::json::Value>> exit_position_of(
    std::shared_ptr<browser::guard::SharedExitLookup> shared, std::string exit_key,
    browser::guard::ExitPositionLookup lookup) {
  if (!shared) co_return co_await lookup();
  co_return co_await shared->decide(std::move(exit_key), std::move(lookup));
}

// The early lookup of a launch: running from admission on, aborted with the launch.
struct EarlyExitPosition {
  std::shared_ptr<async::Task<std::optional<core::json::Value>>> task;
  ~EarlyExitPosition() {
    if (task) task->abort();
  }
};

boost::asio::awaitable<std::optional<core::json::Value>> joined_position(
    std::shared_ptr<async::Task<std::optional<core::json::Value>>> task) {
  auto joined = co_await task->join();
  if (!joined) co_return std::nullopt;
  co_return std::move(*joined);
}

}  // namespace

// The launch's clean-up owner: whatever it holds when it is dropped armed (a failure, or the
// caller abandoning the launch) is undone.
struct ProcessManager::Launch {
  std::string profile_id;
  fs::path staging_dir;
  std::optional<LaunchedBrowser> browser;
  // Kept apart: a child that has been reaped no longer reports its id.
  std::optional<std::uint32_t> owned_pid;
  std::optional<Reservation> reservation;
  bool disarmed = false;
  bool keep_staging = false;

  Launch(std::string id, fs::path dir) : profile_id(std::move(id)), staging_dir(std::move(dir)) {}
  Launch(const Launch&) = delete;
  Launch& operator=(const Launch&) = delete;
  ~Launch() {
    if (disarmed) return;
    drop_browser();
    if (keep_staging) return;
    std::error_code ignored;
    fs::remove(staging_dir / std::string(storage::cas::kSessionMarker), ignored);
    if (fs::exists(staging_dir, ignored)) (void)platform::fs::remove_dir_all_robust(staging_dir);
  }

  void drop_browser() {
    if (owned_pid) owned_browser_pids::remove(*std::exchange(owned_pid, std::nullopt));
    if (!browser) return;
    browser->process.kill();
    browser.reset();
  }
};

namespace {

// Waits until the browser on `port` is proven to be `process`, for at most `limit`. Gives the
// browser-level connection the proof was made on, for the fingerprint guard to go on with. Until
// the browser's output says its endpoint listens there is nothing to connect to, so the proof
// waits for that notice (or the exit, or the deadline); it polls every `pause` only where no
// notice is to come: a launcher that reads no output, an output that ended or the browser
// saying it has no endpoint (then whoever holds the port answers as before), an announced
// endpoint that does not answer yet, or an output still silent after `notice_grace` (a wrapper
// that keeps the browser's output to itself).
boost::asio::awaitable<core::Result<std::shared_ptr<cdp::CdpClient>, browser::BrowserError>> wait_for_owned_endpoint(
    launch::BrowserProcess& process, const std::shared_ptr<launch::BrowserOutput>& output, std::uint16_t port,
    std::chrono::milliseconds limit, std::chrono::milliseconds pause, std::chrono::milliseconds notice_grace,
    cdp::DiscoveryOptions discovery, cdp::OnConnectionOpen on_open) {
  using namespace boost::asio::experimental::awaitable_operators;
  const auto pid = process.id();
  if (!pid) co_return core::Err(launch_error("Spawned browser child has no process id"));
  const auto deadline = async::Clock::now() + limit;
  const auto notice_by = std::min(deadline, async::Clock::now() + notice_grace);
  auto not_verified = [&] {
    return cdp::not_our_browser("browser process id was not verified on port " + std::to_string(port) +
                                " before the startup deadline");
  };
  for (;;) {
    auto status = launch::try_wait_browser(process);
    if (!status) co_return core::Err(std::move(status).error());
    if (*status)
      co_return core::Err(launch_error("Browser exited before its DevTools endpoint was verified (status " +
                                       platform::to_string(**status) + ")"));
    if (async::Clock::now() >= deadline) co_return core::Err(not_verified());
    if (output && output->notice() == launch::EndpointNotice::Waiting && async::Clock::now() < notice_by) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(notice_by - async::Clock::now());
      auto noticed = output->notice_given();
      auto exited = platform::process::wait_for_exit_async(process.child(), left);
      (void)co_await (std::move(noticed) || std::move(exited));
      continue;
    }
    // The address the browser printed spares asking it. Built apart from the co_await
    // (g++ 12, core/async/runtime.hpp).
    auto proving = async::with_deadline(
        deadline, cdp::connect_verified_browser(port, *pid, discovery, output ? output->endpoint_url() : std::string(),
                                                on_open));
    auto verified = co_await std::move(proving);
    if (verified) {
      if (!*verified) co_return core::Err(std::move(*verified).error());
      if (**verified) co_return std::move(**verified);
    }
    const auto now = async::Clock::now();
    if (now >= deadline) co_return core::Err(not_verified());
    co_await async::sleep_for(std::min<async::Clock::duration>(deadline - now, pause));
  }
}

}  // namespace

boost::asio::awaitable<core::Result<LaunchedProfile, GridError>> ProcessManager::launch_profile(
    LaunchSettings settings) {
  const std::string id = settings.profile_id;
  const auto cancel = settings.cancel;
  if (cancel.is_cancelled()) co_return core::Err(GridError::cancelled(id));
  if (settings.fingerprint) {
    if (auto ok = launch::ensure_fingerprint_readable(settings.fingerprint); !ok)
      co_return core::Err(GridError::from_browser(id, std::move(ok).error()));
  }
  if (settings.proxy) {
    if (auto ok = launch::ensure_proxy_usable(*settings.proxy); !ok)
      co_return core::Err(GridError::from_browser(id, std::move(ok).error()));
  }
  if (!co_await unless_cancelled(cancel, wait_for_launch_gate())) co_return core::Err(GridError::cancelled(id));
  if (id.find('/') != std::string::npos || id.find('\\') != std::string::npos ||
      !platform::validate_path_component(id, "profile_id")) {
    co_return core::Err(GridError::process(id, GridError::IoKind::InvalidInput,
                                           "Invalid profile_id for staging path construction: " + id));
  }
  if (stop_begun()) co_return core::Err(stopping_error(id));
  auto turn = turn_of(id);
  auto permit = co_await unless_cancelled(cancel, turn->acquire());
  if (!permit) co_return core::Err(GridError::cancelled(id));
  if (!*permit) co_return core::Err(GridError::process(id, GridError::IoKind::Other, "the profile's turn was closed"));
  co_return co_await launch_in_turn(std::move(settings));
}

boost::asio::awaitable<core::Result<LaunchedProfile, GridError>> ProcessManager::launch_in_turn(
    LaunchSettings settings) {
  const std::string id = settings.profile_id;
  const auto cancel = settings.cancel;
  // Blocking jobs are waited for, then the token read: what they made is the guard's to undo.
  auto cancelled = [&] { return cancel.is_cancelled(); };
  if (is_running(id)) co_return core::Err(GridError::already_running(id));

  auto started_at = async::Clock::now();
  auto stage = started_at;
  auto instances = instances_;
  auto running = [instances] {
    std::lock_guard lock(instances->mu);
    return instances->map.size();
  };
  auto admission = admission_;
  const auto pause = options_.cpu_recheck_pause;
  auto admission_job =
      async::spawn_blocking([admission, running, pause] { return check_admission(admission, running, pause); });
  auto admitted = co_await admission_job.join();
  if (!admitted)
    co_return core::Err(GridError::process(id, GridError::IoKind::Other,
                                           "Admission check task join error: " + admitted.error().display()));
  if (!*admitted) co_return core::Err(GridError::admission_denied(id, admitted->error()));
  if (cancelled()) co_return core::Err(GridError::cancelled(id));
  const auto admission_ms = ms_since(stage);

  // The exit's position does not need the browser: it is looked up while the browser starts.
  EarlyExitPosition early_position;
  if (settings.exit_position && launcher_->supports_fingerprint_guard()) {
    auto looking_up = exit_position_of(options_.guard.probes.shared_lookup, network_exit_key(settings.proxy),
                                       settings.exit_position);
    early_position.task =
        std::make_shared<async::Task<std::optional<core::json::Value>>>(async::spawn(std::move(looking_up)));
  }

  const fs::path staging_dir = staging_dir_for(settings.staging_root, id);
  if (auto root = orphan_sweep_root(); root && !is_under_orphan_root(root->components, staging_dir.string())) {
    core::log::warn(
        kTarget,
        "Profile is staged outside the orphan sweep root; its browser would not be reaped after an abnormal exit",
        {{"profile_id", id}, {"staging_dir", staging_dir.string()}});
  }

  Launch guard(id, staging_dir);
  guard.reservation.emplace(std::move(**admitted));

  {
    auto prepared = co_await prepare_staging_dir(id, staging_dir, guard.keep_staging);
    if (!prepared) co_return core::Err(std::move(prepared).error());
  }
  if (cancelled()) co_return core::Err(GridError::cancelled(id));
  const auto staging_ms = ms_since(stage);
  std::uint64_t spawn_ms = 0, ownership_ms = 0;

  WindowSize window = settings.window_size;
  if (settings.fingerprint && settings.fingerprint->screen_width > 0 && settings.fingerprint->screen_height > 0) {
    window = {static_cast<std::uint32_t>(settings.fingerprint->screen_width),
              static_cast<std::uint32_t>(settings.fingerprint->screen_height)};
  }
  const std::optional<FingerprintConfig> fingerprint = settings.fingerprint;

  const bool needs_port = launcher_->needs_debug_port();
  const bool port_is_ours = settings.debug_port == 0 && needs_port;
  std::uint16_t port = settings.debug_port;
  std::shared_ptr<cdp::CdpClient> proven_connection;
  // The guard's first questions go out beside the proof, on the connection it is made on.
  std::shared_ptr<browser::guard::OpeningQuestions> opening;
  cdp::OnConnectionOpen ask_opening;
  if (launcher_->supports_fingerprint_guard()) {
    ask_opening = [this, &opening](const std::shared_ptr<cdp::CdpClient>& connection) -> boost::asio::awaitable<void> {
      opening = co_await browser::guard::ask_opening_questions(connection, options_.guard);
    };
  }

  // A port reserved here is free only at the moment of the reservation: when the browser cannot
  // be proven on it, the start is tried once more on a fresh one.
  for (int attempt = 0;; ++attempt) {
    if (port_is_ours) {
      auto reserved = launch::reserve_debug_port();
      if (!reserved) co_return core::Err(GridError::from_browser(id, std::move(reserved).error()));
      port = *reserved;
    }
    launch::BrowserLaunchSettings request = settings;
    request.user_data_dir = staging_dir;
    request.window_size = window;
    request.debug_port = port;
    auto launcher = launcher_;
    auto launch_job = async::spawn_blocking(
        [launcher, request = std::move(request)]() mutable { return launcher->launch(std::move(request)); });
    auto started = co_await launch_job.join();
    if (!started)
      co_return core::Err(GridError::from_browser(
          id, launch_error("Launcher spawn task panicked or cancelled: " + started.error().display())));
    if (!*started) co_return core::Err(GridError::from_browser(id, std::move(*started).error()));
    spawn_ms += ms_since(stage);
    guard.browser.emplace(std::move(**started));
    guard.owned_pid = guard.browser->process.id();
    if (guard.owned_pid) owned_browser_pids::insert(*guard.owned_pid);
    if (cancelled()) co_return core::Err(GridError::cancelled(id));

    if (!needs_port) break;
    auto proof = co_await unless_cancelled(
        cancel, wait_for_owned_endpoint(guard.browser->process, guard.browser->output, port,
                                        options_.ownership_deadline, options_.ownership_pause,
                                        options_.endpoint_notice_grace, options_.discovery, ask_opening));
    if (!proof) co_return core::Err(GridError::cancelled(id));
    auto& owned = *proof;
    ownership_ms += ms_since(stage);
    if (owned) {
      guard.browser->debug_port = port;
      proven_connection = std::move(*owned);
      break;
    }
    const bool still_running = [&] {
      auto st = launch::try_wait_browser(guard.browser->process);
      return st && !*st;
    }();
    if (!port_is_ours || attempt > 0 || !still_running) {
      co_return core::Err(GridError::from_browser(
          id,
          launch_error("Browser launch ownership check failed for profile '" + id + "': " + owned.error().display())));
    }
    core::log::warn(kTarget, "The browser could not be proven on its debug port; starting it again on a fresh port",
                    {{"profile_id", id}, {"port", port}, {"error", owned.error().display()}});
    guard.drop_browser();
    auto unlock_job = async::spawn_blocking([staging_dir] { return storage::cas::remove_residual_locks(staging_dir); });
    (void)co_await unlock_job.join();
    if (cancelled()) co_return core::Err(GridError::cancelled(id));
  }

  std::optional<FingerprintGuard> attached;
  std::shared_ptr<cdp::CdpClient> first_page;
  if (launcher_->supports_fingerprint_guard()) {
    using namespace boost::asio::experimental::awaitable_operators;
    auto& process = guard.browser->process;
    const std::string build_key = guard.browser->build_key;
    const bool shows_do_not_track = guard.browser->shows_do_not_track;
    auto attach =
        [&]() -> boost::asio::awaitable<std::optional<core::Result<FingerprintGuard, browser::BrowserError>>> {
      auto guard_options = options_.guard;
      guard_options.probes.exit_key = network_exit_key(settings.proxy);
      guard_options.probes.build_key = build_key;
      guard_options.native_do_not_track = shows_do_not_track;
      guard_options.connection = std::move(proven_connection);
      guard_options.opening = std::move(opening);
      if (early_position.task) {
        guard_options.probes.exit_position = [task = early_position.task] { return joined_position(task); };
      }
      co_return co_await FingerprintGuard::attach_at_launch(port, fingerprint, scripts_, settings.headless,
                                                            std::move(guard_options));
    };
    auto first = co_await (attach() || browser_exit(process) || cancel.cancelled());
    if (first.index() == 2) co_return core::Err(GridError::cancelled(id));
    if (first.index() == 1)
      co_return core::Err(GridError::from_browser(
          id, launch_error("Chromium process exited prematurely with status: " + std::get<1>(first))));
    auto& result = *std::get<0>(first);
    if (!result)
      co_return core::Err(GridError::from_browser(
          id, launch_error("Could not apply the profile fingerprint: " + result.error().display() +
                           "; refusing to run the profile without it")));
    attached.emplace(std::move(*result));
    // A lookup still running belongs to the guard now, which applies its position once it ends.
    early_position.task.reset();
    if (!attached->first_page_session.empty()) first_page = attached->client->with_session(attached->first_page_session);
  } else {
    auto exited = co_await unless_cancelled(
        cancel, platform::process::wait_for_exit_async(guard.browser->process.child(), options_.early_exit_watch));
    if (!exited) co_return core::Err(GridError::cancelled(id));
    if (*exited) {
      const auto status = guard.browser->process.child().exit_status();
      co_return core::Err(GridError::from_browser(
          id, launch_error("Chromium process exited prematurely with status: " +
                           (status ? platform::to_string(*status) : std::string("unknown")))));
    }
  }
  if (cancelled()) {
    if (attached) co_await attached->shutdown();
    co_return core::Err(GridError::cancelled(id));
  }

  const auto guard_ms = ms_since(stage);

  // Registration.
  LaunchedBrowser browser = std::move(*guard.browser);
  guard.browser.reset();
  const auto pid = browser.process.id();
  if (!pid) {
    browser.process.kill();
    guard.drop_browser();
    if (attached) co_await attached->shutdown();
    co_return core::Err(GridError::from_browser(id, launch_error("Launched browser has no process id")));
  }
  owned_browser_pids::insert(*pid);
  guard.owned_pid.reset();
  if (attached) {
    auto closed = attached->client->watch_closed();
    auto geolocation = attached->geolocation;
    {
      std::lock_guard lock(guards_->mu);
      guards_->map.insert_or_assign(id, std::make_unique<FingerprintGuard>(std::move(*attached)));
    }
    if (browser.relay && browser.relay->relay)
      start_control_watchdog(id, fingerprint, std::move(geolocation), *pid, port, settings.headless,
                             browser.shows_do_not_track, *browser.relay,
                             std::move(closed));
  }
  platform::process::ExitWatch exit_watch(browser.process.child());
  bool refused = false;
  {
    std::lock_guard lock(instances_->mu);
    refused = stop_begun_;
    if (!refused)
      instances_->map.insert_or_assign(
          id, std::make_unique<BrowserInstance>(BrowserInstance{std::move(browser), staging_dir}));
  }
  if (refused) {
    // A stop began during the launch and has listed the profiles it closes: this one must not
    // outlive it. Its folder holds nothing the restore did not bring, and is removed.
    stop_control_watchdog(id);
    co_await stop_fingerprint_guard(id);
    owned_browser_pids::remove(*pid);
    browser.process.kill();
    co_return core::Err(stopping_error(id));
  }
  watch_exit(id, *pid, std::move(exit_watch));
  guard.disarmed = true;
  guard.reservation.reset();
  core::log::debug(kTarget, "Profile start stage timings",
                   {{"profile_id", id},
                    {"admission_ms", admission_ms},
                    {"staging_ms", staging_ms},
                    {"spawn_ms", spawn_ms},
                    {"ownership_ms", ownership_ms},
                    {"guard_ms", guard_ms},
                    {"register_ms", ms_since(stage)},
                    {"total_ms", ms_since(started_at)}});
  core::log::info(
      kTarget, "Profile launched successfully via Launcher Trait",
      {{"profile_id", id}, {"port", port}, {"window_size", fmt::format("{}x{}", window.width, window.height)}});
  co_return LaunchedProfile{port, *pid, std::move(first_page)};
}

}  // namespace brindlecrest::grid
