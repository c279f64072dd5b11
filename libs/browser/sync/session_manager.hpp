#pragma once

// The registry of the slave actors of one synchronizer session, and the bus on which the
// master's events reach them. The bus never waits: a slave that cannot keep up loses events
// on its own and catches up from the master's current state.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "browser/browser_error.hpp"
#include "browser/cdp/page.hpp"
#include "browser/sync/measures.hpp"
#include "browser/sync/slave_actor.hpp"
#include "core/async/broadcast.hpp"
#include "core/async/mpsc.hpp"
#include "core/result.hpp"
#include "proto/synchronizer.hpp"

namespace brindlecrest::browser::sync {

class MasterCapture;

struct SessionOptions {
  SlaveOptions slave;
  // Events the bus keeps for a slave that is behind; one further behind loses the oldest.
  std::size_t bus_capacity = 1024;
};

class SessionManager : public std::enable_shared_from_this<SessionManager> {
 public:
  // A session with a new identifier and no slaves. `listener` hears every slave's changes.
  static std::shared_ptr<SessionManager> create(std::string master_profile_id, SessionOptions options,
                                                StateListener listener);

  SessionManager(const SessionManager&) = delete;
  SessionManager& operator=(const SessionManager&) = delete;
  ~SessionManager();

  const std::string& session_id() const { return session_id_; }
  const std::string& master_profile_id() const { return master_profile_id_; }

  // Connects to the slave's browser and starts its actor; a profile already in the session is
  // left as it is. Fails when the browser cannot be reached, or with a Synchronizer error once
  // the session has ended.
  boost::asio::awaitable<core::Result<void, BrowserError>> add_slave(std::string profile_id, cdp::CdpTarget target,
                                                                     proto::InputSyncMode mode);
  // Stops that slave's actor and takes it off the bus; nothing for an unknown profile.
  void remove_slave(std::string_view profile_id);
  // Stops every slave and ends the session: no slave can be added afterwards.
  void remove_all_slaves();
  bool has_slave(std::string_view profile_id) const;

  // Hands one of the master's events to every slave. Never waits.
  void publish(InputEvent event);
  // Whenever a slave's browser may have taken the keyboard focus, `master` takes it back, so that
  // what the user types next still goes to the master. Slaves added later hear it too.
  void return_focus_to(std::weak_ptr<MasterCapture> master);

  proto::SynchronizerTelemetrySnapshot telemetry() const;

 private:
  SessionManager(std::string master_profile_id, SessionOptions options, StateListener listener);
  void slave_took_focus(std::uint32_t master_tab);

  const std::string session_id_;
  const std::string master_profile_id_;
  const SessionOptions options_;
  const StateListener listener_;
  const std::shared_ptr<MasterView> master_ = std::make_shared<MasterView>();

  mutable std::mutex mu_;  // guards the fields below
  core::async::broadcast::Sender<EventPtr> bus_;
  std::vector<std::pair<std::string, std::shared_ptr<SlaveActor>>> slaves_;  // in the order they joined
  std::uint64_t master_sequence_ = 0;
  RateMeter captured_;
  bool ended_ = false;
  std::weak_ptr<MasterCapture> focus_owner_;
};

// Hands a capture's events to the session in order until they end (the capture stopped, or the
// master's browser went).
boost::asio::awaitable<void> forward_events(core::async::mpsc::Receiver<InputEvent> events,
                                            std::shared_ptr<SessionManager> session);

}  // namespace brindlecrest::browser::sync
