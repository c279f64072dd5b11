#pragma once

// One slave of a session: it takes the master's numbered events from the session's bus and
// repeats them on the slave's browser through trusted DevTools Input commands, several in flight
// at once. A slow slave coalesces its waiting mouse moves, then falls behind on its own and
// catches up from the master's current state; nothing it does holds up the master or the
// other slaves.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "browser/browser_error.hpp"
#include "browser/cdp/cdp_client.hpp"
#include "browser/cdp/page.hpp"
#include "browser/sync/input_event.hpp"
#include "browser/sync/measures.hpp"
#include "browser/sync/replay.hpp"
#include "core/async/broadcast.hpp"
#include "core/async/task.hpp"
#include "core/result.hpp"
#include "proto/synchronizer.hpp"

namespace brindlecrest::browser::sync {

using EventPtr = std::shared_ptr<const InputEvent>;
using BusReceiver = core::async::broadcast::Receiver<EventPtr>;

struct SlaveOptions {
  cdp::DiscoveryOptions discovery;
  cdp::Clock::duration command_timeout = std::chrono::seconds(5);
  std::size_t max_in_flight = 16;
  // Events taken off the bus ahead of replaying them; the bus keeps the rest.
  std::size_t queue_limit = 512;
  // Falling behind: this many events waiting, or the oldest waiting this long.
  std::size_t behind_depth = 64;
  cdp::Clock::duration behind_age = std::chrono::seconds(1);
  // How long a popup of the slave may take to appear before one is opened for it.
  cdp::Clock::duration popup_wait = std::chrono::milliseconds(1500);
  // How long the slave's own input may take to reach the page the master's input reached.
  cdp::Clock::duration follow_wait = std::chrono::seconds(3);
  cdp::Clock::duration load_wait = std::chrono::seconds(10);
  std::uint32_t reconnect_attempts = 3;
  cdp::Clock::duration reconnect_interval = std::chrono::milliseconds(300);
};

struct SlaveStateChange {
  std::string session_id;
  std::string profile_id;
  proto::SlaveActorState state = proto::SlaveActorState::Active;
  std::string reason;
};
// Called from the actor's task on every change of state; must not block.
using StateListener = std::function<void(const SlaveStateChange&)>;
// Called from the actor's task when the slave's browser may have taken the keyboard focus from
// the master's window (shown on the same screen, a browser activates its window for a press and
// for a window it opens), with the master's tab the input was made in; must not block.
using FocusListener = std::function<void(std::uint32_t master_tab)>;

// The master's tabs as its events describe them, kept by the session for slaves that join late
// or catch up. Thread-safe.
class MasterView {
 public:
  struct Tab {
    std::uint32_t index = 0;
    std::string url;
    double scroll_x = 0;
    double scroll_y = 0;
  };
  void apply(const InputEvent& event);
  std::vector<Tab> tabs() const;

 private:
  mutable std::mutex mu_;
  std::map<std::uint32_t, Tab> tabs_;
};

// Appends `event` to a slave's queue, or lets it take the place of the move waiting last when
// both are moves of one drag (same tab, buttons and modifiers); answers whether it did.
bool push_coalescing(std::deque<EventPtr>& queue, EventPtr event);

class SlaveActor : public std::enable_shared_from_this<SlaveActor> {
 public:
  // Connects to the browser behind `target` (its ownership proven first) and takes its open pages
  // as its tabs, in the browser's order.
  static boost::asio::awaitable<core::Result<std::shared_ptr<SlaveActor>, BrowserError>> connect(
      std::string session_id, std::string profile_id, cdp::CdpTarget target, proto::InputSyncMode mode,
      SlaveOptions options = {});

  ~SlaveActor();
  SlaveActor(const SlaveActor&) = delete;
  SlaveActor& operator=(const SlaveActor&) = delete;

  // Starts replaying what arrives on `bus` in a task on `ex` (best the one its connection was
  // made on), first bringing the slave to `master`'s current state.
  void start(BusReceiver bus, std::shared_ptr<const MasterView> master, StateListener listener,
             FocusListener focus_listener, const boost::asio::any_io_executor& ex);
  // Ends the actor at once: its task is aborted and its connection closed; reported Terminated.
  void stop(std::string reason);

  const std::string& profile_id() const { return profile_id_; }
  proto::SlaveActorState state() const;
  proto::SlaveTelemetrySnapshot telemetry() const;

 private:
  struct Tab {
    std::string target_id;
    std::string session_id;
    std::shared_ptr<cdp::CdpClient> session;
    std::string url;
    bool ready = true;        // its document has loaded since it last navigated
    std::uint64_t loads = 0;  // documents committed, to see that a navigation happened
    bool opened_here = false; // opened by the synchronizer, so no input of its own moves it
  };
  struct NewPage {
    std::string target_id;
    std::string url;
    cdp::Clock::time_point seen;
  };
  enum class Purpose : std::uint8_t { Input, Navigation, ScrollCheck, Quiet };
  struct InFlight {
    cdp::CdpClient::Enqueued command;
    std::string method;
    std::shared_ptr<cdp::CdpClient> client;
    cdp::Clock::time_point sent;
    cdp::Clock::time_point deadline;
    Purpose purpose = Purpose::Input;
    std::uint64_t sequence = 0;  // set on the last command of an event
    bool move = false;           // a mouse move
    std::optional<std::uint32_t> press_tab;  // a mouse press: the master's tab it was made in
  };
  struct Barrier {
    enum class Kind : std::uint8_t { Load, Url, Popup } kind = Kind::Load;
    std::uint32_t tab = 0;
    std::uint64_t loads = 0;  // Load: the tab's count when the navigation was sent
    std::string url;
    cdp::Clock::time_point deadline;
  };
  struct Stats {
    proto::SlaveActorState state = proto::SlaveActorState::Active;
    std::uint64_t last_applied = 0;
    std::uint64_t gaps = 0;
    std::size_t queue_depth = 0;
    std::uint64_t coalesced = 0;
    std::uint64_t dropped = 0;
    std::uint64_t replayed = 0;
    std::uint64_t resynced = 0;
    LatencyWindow latency;
  };

  SlaveActor(std::string session_id, std::string profile_id, cdp::CdpTarget target, proto::InputSyncMode mode,
             SlaveOptions options);

  boost::asio::awaitable<core::Result<void, BrowserError>> take_browser(std::shared_ptr<cdp::CdpClient> browser);
  boost::asio::awaitable<core::Result<Tab, BrowserError>> attach(std::string target_id, std::string url);
  boost::asio::awaitable<void> run(BusReceiver bus);
  boost::asio::awaitable<bool> reconnect();

  void take_browser_events();
  void note_browser_event(const cdp::CdpEvent& event);
  // Moves what the bus holds into the queue; false once the bus has ended.
  bool take_bus_events(BusReceiver& bus);
  void enqueue(EventPtr event);
  void queue_restore();
  boost::asio::awaitable<void> settle_replies();
  boost::asio::awaitable<void> advance();
  boost::asio::awaitable<bool> check_barrier();
  boost::asio::awaitable<void> apply(const EventPtr& event);
  boost::asio::awaitable<void> apply_navigation(const InputEvent& event, Tab& tab);
  boost::asio::awaitable<void> open_tab(std::uint32_t index, const std::string& url, bool counted);
  boost::asio::awaitable<bool> send(const std::shared_ptr<cdp::CdpClient>& client, std::string method,
                                    core::json::Value params, Purpose purpose, std::uint64_t sequence);
  boost::asio::awaitable<void> navigate(std::uint32_t index, std::string url);
  void update_state();
  void set_state(proto::SlaveActorState state, std::string reason);
  void focus_taken(std::uint32_t master_tab);
  void count(std::uint64_t Stats::*counter, std::uint64_t n = 1);
  std::optional<cdp::Clock::time_point> next_deadline() const;
  Tab* tab_of_session(std::string_view session_id);

  const std::string session_id_;
  const std::string profile_id_;
  const cdp::CdpTarget target_;
  const proto::InputSyncMode mode_;
  const SlaveOptions options_;

  // The actor task's own state.
  std::shared_ptr<cdp::CdpClient> browser_;
  std::optional<cdp::EventReceiver> events_;
  std::optional<cdp::ClosedWatcher> closed_;
  bool lost_ = false;
  bool unanswered_ = false;  // a command timed out and nothing has answered since
  std::map<std::uint32_t, Tab> tabs_;  // by the master's tab number
  std::deque<Tab> spare_;              // pages the slave had open, for the master's first tabs
  std::deque<NewPage> new_pages_;      // pages the slave opened since, for the master's popups
  std::deque<EventPtr> queue_;
  std::deque<InFlight> in_flight_;
  std::optional<Barrier> barrier_;
  KeyTracker keys_;
  // The mouse as the slave was last sent it: buttons held (DOM bits), where, on which tab.
  std::uint8_t pressed_ = 0;
  double pointer_x_ = 0;
  double pointer_y_ = 0;
  std::uint32_t pointer_tab_ = 0;
  std::uint64_t last_received_ = 0;
  std::size_t restoring_ = 0;  // restore events still queued
  bool catching_up_ = false;
  std::shared_ptr<const MasterView> master_;

  mutable std::mutex mu_;  // guards the fields below
  Stats stats_;
  StateListener listener_;
  FocusListener focus_listener_;
  bool stopped_ = false;
  std::shared_ptr<cdp::CdpClient> current_browser_;
  core::async::Task<void> task_;
};

}  // namespace brindlecrest::browser::sync
