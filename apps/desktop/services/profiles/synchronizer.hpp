#pragma once

// The input synchronizer's session as the application holds it: starting one on running
// profiles, changing its slaves, its telemetry, which profiles take part, and the stop that every
// path out takes (the stop command, a profile's stop or exit, an update restart, shutdown).

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/async/rw_lock.hpp"
#include "core/async/task.hpp"
#include "core/result.hpp"
#include "desktop/errors/synchronizer_error.hpp"
#include "desktop/errors/texts.hpp"
#include "desktop/services/profiles/drive_marks.hpp"
#include "desktop/services/profiles/profile_activity.hpp"
#include "desktop/services/profiles/profile_service.hpp"
#include "proto/synchronizer.hpp"

namespace brindlecrest::browser::sync {
class MasterCapture;
class SessionManager;
}  // namespace brindlecrest::browser::sync

namespace brindlecrest::grid {
class ProcessManager;
}

namespace brindlecrest::desktop::testing {
struct SynchronizerAccess;
}

namespace brindlecrest::desktop::services {

class ProfileRuntime;

using errors::SynchronizerError;
using SyncTelemetry = core::Result<proto::SynchronizerTelemetrySnapshot, SynchronizerError>;

using errors::kSyncNotActive;

struct SynchronizerDeps {
  // Where each running profile's browser is reached, and how its DevTools are found.
  std::shared_ptr<grid::ProcessManager> process_manager;
  // No session goes in once the application is ending.
  core::async::CancellationToken stopping;
  // Keeps the forwarder among the application's background tasks, which its end aborts.
  std::function<void(const core::async::AbortHandle&)> keep_task;
  // Where the members' roles are kept, in the profiles' sessions; none: records of its own.
  std::shared_ptr<ProfileRuntime> profiles;
  // Marks each member as driven by the session while it takes part; empty: not marked.
  MarkDriven mark;
};

class Synchronizer : public std::enable_shared_from_this<Synchronizer> {
 public:
  static std::shared_ptr<Synchronizer> create(SynchronizerDeps deps);

  // Ends a session still active, asks `begin_action` (none: allowed), then captures the master's
  // input and replays it on each slave. A slave whose browser cannot be reached is reported (the
  // slave-state event, Terminated) and left out; the others go on. Slave changes go to `emit`.
  boost::asio::awaitable<SyncTelemetry> start(std::string master_id, std::vector<std::string> slave_ids,
                                              std::optional<proto::InputSyncMode> mode, BeginAction begin_action,
                                              EmitEvent emit);
  // Adds running profiles as slaves of the active session; those in it already stay as they are.
  boost::asio::awaitable<SyncTelemetry> add_slaves(std::vector<std::string> slave_ids,
                                                   std::optional<proto::InputSyncMode> mode, EmitEvent emit);
  boost::asio::awaitable<SyncTelemetry> remove_slaves(std::vector<std::string> slave_ids);
  boost::asio::awaitable<SyncTelemetry> telemetry();

  // Clears the master and the slaves, aborts the forwarder, stops the master capture within 3 s
  // (aborting it when that passes) and removes every slave; a session it ended is announced (the
  // session-ended event, to the shell that started it). Failures are logged; it always
  // completes, and with no session it only clears and logs. Answers whether a session was there.
  boost::asio::awaitable<bool> stop();
  // Takes a profile out, its browser stopped or gone: the whole session when it is the master,
  // only its own place when it is a slave. Answers whether it took part.
  boost::asio::awaitable<bool> leave(std::string profile_id);

  // Without waiting: aborts the forwarder, the capture (no DevTools clean-up) and the slaves
  // whose locks are free at once (a stop under way holds the others and finishes the job), then
  // forgets the members.
  void abort_now();
  // Forgets the master and the slaves.
  void forget_members();

  bool is_active() const;
  // Whether the profile is the master or a slave.
  bool takes_part(std::string_view profile_id) const;
  std::optional<std::string> master_id() const;
  bool is_slave(std::string_view profile_id) const;
  std::size_t slave_count() const;

 private:
  explicit Synchronizer(SynchronizerDeps deps) : deps_(std::move(deps)) {}
  friend struct testing::SynchronizerAccess;

  boost::asio::awaitable<std::shared_ptr<browser::sync::SessionManager>> current_session();
  boost::asio::awaitable<bool> stop_session(std::string reason);
  // The members' marks, or the first refusal (those taken are given back).
  boost::asio::awaitable<DriveMarkResult<std::map<std::string, DriveMark>>> mark_members(std::vector<std::string> ids);
  // Keeps the marks of the profiles that joined; the others are given back as `marks` goes.
  void keep_marks(std::map<std::string, DriveMark>& marks, const std::vector<std::string>& joined);
  // Gives back the profile's mark, or every mark.
  void drop_mark(std::string_view profile_id);

  SynchronizerDeps deps_;
  // The session, its capture on the master and the task that forwards the capture's events to
  // the session; empty while no session runs. Their locks may be held across waits; the stop
  // takes them one at a time, forwarder first, and a start holds all three while it goes in.
  core::async::RwLock<std::shared_ptr<browser::sync::SessionManager>> session_;
  core::async::RwLock<std::shared_ptr<browser::sync::MasterCapture>> capture_;
  core::async::RwLock<std::optional<core::async::AbortHandle>> forwarder_;
  // Who takes part, as roles in the members' sessions, read by the safety gate without waiting;
  // changed together under this lock (the roles' only writer) and read under it.
  mutable std::shared_mutex members_mu_;
  // Where the session's end is announced: the shell that started it. Set and taken together with
  // the session, under its lock.
  EmitEvent announce_end_;
  // The members' marks as driven, under members_mu_.
  std::map<std::string, DriveMark, std::less<>> marks_;
};

}  // namespace brindlecrest::desktop::services
