#pragma once

// The one routine that ends the application's live work: every browser closed and saved, every
// run and session cancelled, the background tasks aborted and the records of live work emptied.
// It runs at most once per process; later and concurrent callers wait for it.

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/cancellation.hpp"
#include "core/async/notify.hpp"
#include "core/async/runtime.hpp"
#include "core/async/task.hpp"
#include "core/result.hpp"
#include "grid/grid_error.hpp"

namespace brindlecrest::desktop {

class AppState;

namespace events {

inline constexpr std::string_view kResidualCloseReason = "Shutdown residual cleanup";

struct ShutdownLimits {
  std::chrono::milliseconds waiter_recheck{100};
  std::chrono::milliseconds drain{2000};
  std::chrono::milliseconds drain_poll{50};
  // No step may hold the application longer than this, and the routine as a whole ends by
  // `total`: a hung stop must not keep the process (and its window) from ending. A browser
  // left running when a bound passes keeps its staging folder, which the next launch saves.
  std::chrono::milliseconds step{30000};
  std::chrono::milliseconds total{60000};
};

// A profile a stop pass could not close, with the process manager's reason.
struct ProfileCloseFailure {
  std::string profile_id;
  grid::GridError error;
};

// The profiles a stop pass could not close: "<id>: <reason>" for each, joined by "; ".
struct ProfileStopError {
  std::vector<ProfileCloseFailure> failures;
  std::string display() const;
};

// The work of the routine's steps; AppState provides the real one, tests a fake.
class ShutdownWork {
 public:
  virtual ~ShutdownWork() = default;
  virtual void clear_pending_login() = 0;
  virtual void abort_background_work() = 0;
  virtual boost::asio::awaitable<void> cancel_active_runs() = 0;
  virtual boost::asio::awaitable<void> stop_synchronizer() = 0;
  // Ends every running agent turn and waits, until `deadline` at most, for its session to record
  // its final state, before the browsers it works on are closed.
  virtual boost::asio::awaitable<void> end_agent_turns(std::chrono::steady_clock::time_point /*deadline*/) { co_return; }
  // Stops every running profile, saving its snapshot; fails naming each profile left open.
  virtual boost::asio::awaitable<core::Result<void, ProfileStopError>> stop_all_profiles() = 0;
  // Runs on the blocking pool.
  virtual void clean_staging_locks() = 0;
  virtual bool launches_in_progress() = 0;
  virtual void release_live_records() = 0;
  virtual std::vector<std::string> residual_profiles() = 0;
  virtual boost::asio::awaitable<core::Result<void, grid::GridError>> close_residual(std::string profile_id) = 0;
  virtual boost::asio::awaitable<void> cleanup_zombies() = 0;
  virtual boost::asio::awaitable<void> clear_registry() = 0;
};

// What other parts read: set once, never reset.
struct ShutdownFlags {
  core::async::CancellationToken stopping;
  std::atomic<bool>& complete;
  core::async::Notify& signal;
};

// The first caller does the work; a caller arriving while it runs waits until it is complete;
// one arriving later returns at once. Waiters are released however the first run ends
// (returned, threw, or was abandoned).
boost::asio::awaitable<void> graceful_shutdown(ShutdownFlags flags, std::shared_ptr<ShutdownWork> work,
                                               ShutdownLimits limits = {});
boost::asio::awaitable<void> graceful_shutdown(std::shared_ptr<AppState> state, ShutdownLimits limits = {});

// Runs the routine on the task pool; a window shell keeps its event loop turning until the task
// ends, a shell without a window joins it.
core::async::Task<void> start_graceful_shutdown(core::async::Runtime& runtime, std::shared_ptr<AppState> state,
                                                ShutdownLimits limits = {});

// The real steps over the shared state.
std::shared_ptr<ShutdownWork> state_shutdown_work(std::shared_ptr<AppState> state);

// Removes the residual browser locks of every working directory below the staging root.
void clean_staging_locks(const std::filesystem::path& staging_root);

// What a window event leads to. Only the main window's close or destruction ends the
// application; closing it while the tray keeps it hides it instead.
enum class WindowEventKind : std::uint8_t { CloseRequested, Destroyed, Focused, Unfocused, Other };
enum class WindowReaction : std::uint8_t { Nothing, HideToTray, Shutdown, FocusChanged };
inline constexpr std::string_view kMainWindowLabel = "main";
WindowReaction on_window_event(std::string_view label, WindowEventKind event, bool close_to_tray);

}  // namespace events
}  // namespace brindlecrest::desktop
