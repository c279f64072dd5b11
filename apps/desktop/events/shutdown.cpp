/*
 * Shuts the application down once, in a fixed order and within time bounds. The graceful_shutdown
 * call that cancels the stopping token does the work; later calls wait for the completion flag or
 * return. Its asynchronous and blocking steps go through Steps, which bounds each and logs a
 * failure so that the next can go on. Profiles are stopped twice, with a wait for launches under
 * way in between, and those still left are then closed one by one. The window event rules at the
 * end decide when a shutdown is wanted.
 */
#include "desktop/events/shutdown.hpp"

#include <algorithm>
#include <system_error>

#include "core/async/timeout.hpp"
#include "core/async/waiter.hpp"
#include "core/log/log.hpp"
#include "storage/cas/sanitizer.hpp"

namespace brindlecrest::desktop::events {

namespace asio = boost::asio;
using core::async::Clock;

namespace {

constexpr std::string_view kShutdownLog = "brindlecrest_desktop::events";

// Sets the completion flag and then wakes every waiter, however the first run ends.
struct CompletionGuard {
  ShutdownFlags flags;
  ~CompletionGuard() {
    flags.complete.store(true);
    flags.signal.notify_waiters();
  }
};

class Steps {
 public:
  // The total limit counts from construction, so this is built right before the first step.
  Steps(const ShutdownLimits& limits) : limits_(limits), end_(Clock::now() + limits.total) {}

  // The step's own limit or the end of the total, whichever comes first. With limits of, say, 5 s
  // and 20 s, a step begun at 18 s gets 2 s, and one begun at 21 s has a deadline already past.
  Clock::time_point deadline() const { return std::min(Clock::now() + limits_.step, end_); }

  // Runs one step as a task of its own, so that a step that throws or hangs costs the routine
  // that step only. A step still running at its bound is aborted.
  template <class T>
  asio::awaitable<std::optional<T>> run(std::string_view name, asio::awaitable<T> op) {
    auto task = core::async::spawn(std::move(op));
    auto joined = co_await task.join_until(deadline());
    if (joined) co_return std::optional<T>(std::move(joined).value());
    report(name, joined.error());
    // Only a timeout leaves a task still running; after any other error there is nothing to abort.
    if (joined.error().is_timeout()) task.abort();
    co_return std::nullopt;
  }

  asio::awaitable<void> run(std::string_view name, asio::awaitable<void> op) {
    auto task = core::async::spawn(std::move(op));
    auto joined = co_await task.join_until(deadline());
    if (joined) co_return;
    report(name, joined.error());
    if (joined.error().is_timeout()) task.abort();
  }

  template <class F>
  asio::awaitable<void> run_blocking(std::string_view name, F f) {
    // `f` must own what it uses: after a timeout this returns while the job may still be running.
    auto task = core::async::spawn_blocking(std::move(f));
    auto joined = co_await task.join_until(deadline());
    if (!joined) {
      report(name, joined.error());
      if (joined.error().is_timeout()) task.abort();
    }
  }

  // Synchronous steps are short; one that throws must not stop the others.
  template <class F>
  void run_now(std::string_view name, F f) {
    // Runs on the calling thread with no deadline. Exceptions derived from std::exception are
    // caught and dressed as a join error, so that report words them like the failures of the other
    // steps.
    try {
      f();
    } catch (const std::exception& e) {
      report(name, core::async::JoinError{core::async::JoinError::Kind::kPanicked, e.what()});
    }
  }

  bool out_of_time() const { return Clock::now() >= end_; }

 private:
  void report(std::string_view name, const core::async::JoinError& error) {
    if (error.is_timeout()) {
      // limit_ms is the configured step limit, even where the end of the total cut the step
      // shorter.
      core::log::warn(kShutdownLog, "Shutdown step did not finish in time; going on",
                      {{"step", name}, {"limit_ms", static_cast<std::int64_t>(limits_.step.count())}});
    } else {
      const std::string text = error.display();
      core::log::warn(kShutdownLog, "Shutdown step failed; going on", {{"step", name}, {"error", text}});
    }
  }

  ShutdownLimits limits_;
  Clock::time_point end_;
};

asio::awaitable<void> wait_for_completion(ShutdownFlags flags, const ShutdownLimits& limits) {
  core::log::info(kShutdownLog, "Graceful shutdown already in progress; waiting for completion...");
  // The re-check bounds the wait when a completion falls between the test and the wait.
  while (!flags.complete.load()) {
    (void)co_await core::async::with_timeout(limits.waiter_recheck, flags.signal.notified());
  }
  core::log::info(kShutdownLog, "Graceful shutdown completed by concurrent task.");
}

asio::awaitable<void> stop_profiles(Steps& steps, ShutdownWork& work, std::string_view step, std::string_view warning) {
  auto stopped = co_await steps.run(step, work.stop_all_profiles());
  // An empty `stopped` means the step threw or ran out of time, which run has already logged. A
  // value holding an error is the stop's own answer and is logged here.
  if (stopped && !*stopped) {
    const std::string error = stopped->error().display();
    core::log::warn(kShutdownLog, warning, {{"error", error}});
  }
}

}  // namespace

// Two failures read as "p1: busy; p2: gone"; none give an empty string.
std::string ProfileStopError::display() const {
  std::string out;
  for (const auto& f : failures) {
    if (!out.empty()) out += "; ";
    out += f.profile_id + ": " + f.error.display();
  }
  return out;
}

asio::awaitable<void> graceful_shutdown(ShutdownFlags flags, std::shared_ptr<ShutdownWork> work,
                                        ShutdownLimits limits) {
  // cancel() picks who does the work: it answers true to the call that cancelled the token, so of
  // several concurrent calls only one gets past this block.
  if (!flags.stopping.cancel()) {
    if (flags.complete.load()) {
      core::log::info(kShutdownLog, "Graceful shutdown already completed; returning.");
      co_return;
    }
    co_await wait_for_completion(flags, limits);
    co_return;
  }

  core::log::info(kShutdownLog, "Initiating graceful application shutdown...");
  // Built before the first step, so waiting callers are released even if something below throws.
  CompletionGuard guard{flags};
  Steps steps(limits);

  steps.run_now("pending login", [&] { work->clear_pending_login(); });
  steps.run_now("background work", [&] { work->abort_background_work(); });
  co_await steps.run("active runs", work->cancel_active_runs());
  co_await steps.run("synchronizer", work->stop_synchronizer());
  // The turns get a deadline of their own, taken just before the step's, so they have the chance
  // to end by themselves before the step is aborted.
  co_await steps.run("agent turns", work->end_agent_turns(std::chrono::steady_clock::now() + limits.step));
  co_await stop_profiles(steps, *work, "first profile pass",
                         "Failed to cleanly stop all active profiles during initial shutdown pass");
  // Named (g++ 12, core/async/runtime.hpp).
  auto clean_locks = [work] { work->clean_staging_locks(); };
  co_await steps.run_blocking("staging locks", std::move(clean_locks));

  // A launch under way may bring up a profile that the first pass could not see. The wait ends
  // when no launch is left, at the drain limit or at the end of the total, and the final pass then
  // stops what appeared.
  const auto drain_end = Clock::now() + limits.drain;
  while (work->launches_in_progress() && Clock::now() < drain_end && !steps.out_of_time()) {
    co_await core::async::sleep_for(limits.drain_poll);
  }

  co_await stop_profiles(steps, *work, "final profile pass",
                         "Failed to cleanly stop remaining active profiles during final shutdown pass");
  steps.run_now("live records", [&] { work->release_live_records(); });

  // Asked after both passes, so it lists only what they left. Each id is a step of its own, so one
  // that hangs or fails does not cost the others their turn.
  const std::vector<std::string> residual = work->residual_profiles();
  for (const auto& id : residual) {
    auto closed = co_await steps.run("residual close", work->close_residual(id));
    if (closed && !*closed) {
      const std::string error = closed->error().display();
      core::log::warn(kShutdownLog, "Failed to close residual profile in process_manager during shutdown",
                      {{"profile_id", id}, {"error", error}});
    }
  }
  co_await steps.run("zombie cleanup", work->cleanup_zombies());
  co_await steps.run("registry", work->clear_registry());
  core::log::info(kShutdownLog, "Graceful shutdown complete.");
}

// Visits the direct subfolders of the root only. A root that is missing or cannot be listed ends
// it quietly; a failure in one subfolder is logged and the walk goes on.
void clean_staging_locks(const std::filesystem::path& staging_root) {
  std::error_code ec;
  std::filesystem::directory_iterator it(staging_root, ec);
  if (ec) return;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    // Kept apart from `ec`, so an entry whose type cannot be read is skipped without ending the
    // walk.
    std::error_code type_ec;
    if (!it->is_directory(type_ec) || type_ec) continue;
    if (auto removed = storage::cas::remove_residual_locks(it->path()); !removed) {
      const std::string path = it->path().string();
      const std::string error = removed.error().message();
      core::log::warn(kShutdownLog, "Failed to clean staging locks for directory during graceful shutdown",
                      {{"path", path}, {"error", error}});
    }
  }
}

// Only decides; acting on the answer is the caller's part. The tray setting matters for a close
// request alone: a destroyed main window can no longer be hidden, so it means shutdown either way.
// A close followed by a destroy can therefore answer Shutdown twice, which graceful_shutdown
// allows for. Other windows count only for focus.
WindowReaction on_window_event(std::string_view label, WindowEventKind event, bool close_to_tray) {
  const bool main = label == kMainWindowLabel;
  switch (event) {
    case WindowEventKind::CloseRequested:
      if (!main) return WindowReaction::Nothing;
      return close_to_tray ? WindowReaction::HideToTray : WindowReaction::Shutdown;
    case WindowEventKind::Destroyed: return main ? WindowReaction::Shutdown : WindowReaction::Nothing;
    case WindowEventKind::Focused:
    case WindowEventKind::Unfocused: return WindowReaction::FocusChanged;
    case WindowEventKind::Other: break;
  }
  return WindowReaction::Nothing;
}

}  // namespace brindlecrest::desktop::events
