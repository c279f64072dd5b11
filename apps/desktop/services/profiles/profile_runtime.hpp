#pragma once

// The live state of the profiles this application starts and runs: one record per profile,
// held while its start is in progress or its session runs, and dropped when neither is left.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/cdp/cdp_client.hpp"
#include "core/async/cancellation.hpp"
#include "core/async/task.hpp"
#include "core/profile_parts.hpp"
#include "core/sharded_map.hpp"
#include "desktop/dto/profile_records.hpp"

namespace brindlecrest::browser::inspector {
class InspectedFrames;
}

namespace brindlecrest::grid {
class ProcessManager;
}

namespace brindlecrest::desktop::services {

// Inspect mode while it is on: the task that describes the user's picks, and the cross-site
// frames it switched pick mode on in.
struct InspectorLive {
  core::async::AbortHandle task;
  std::shared_ptr<browser::inspector::InspectedFrames> frames;
};

// The application's own DevTools work on a running browser: cancelled and its tasks aborted
// together when the session ends.
struct BrowserConnection {
  core::async::CancellationToken token;
  std::vector<core::async::AbortHandle> tasks;
  void shut_down() const {
    token.cancel();
    for (const auto& t : tasks) t.abort();
  }
};

// The page connection kept for the profile's commands: a connection of its own to the page
// target, closed when the session ends. (The launch's guard connection is not one: it carries
// the events of every target of the browser.)
struct KeptPage {
  std::shared_ptr<browser::cdp::CdpClient> client;
  void close() const {
    if (client) client->shutdown();
  }
};

// A macro recording of the profile, kept in its session by the recording service, which says how
// it ends.
class SessionRecording {
 public:
  virtual ~SessionRecording() = default;
  // Ends the recording without saving it and without touching the page.
  virtual void abort() = 0;
};

// Where a profile's session is in its life. A stop that cancels a launch before its browser is
// up leaves it stopping until the launch has given up.
enum class SessionPhase : std::uint8_t { Starting, Running, Stopping };

// The order a stop ends a profile in, written once: the launch in progress, then what drives the
// browser from outside the session (workflow runs, each giving back its hold on the profile as it
// ends; the parts other services filed in it such as macro runs; the input synchronizer), the session's own DevTools work, its recording, the
// session itself, a light worker (its close saves its cookies and gives its place back), and last
// the browser, whose close saves its snapshot.
enum class StopStep : std::uint8_t {
  Launch,
  WorkflowRuns,
  Parts,
  Synchronizer,
  LiveWork,
  Recording,
  Session,
  LightWorker,
  Browser,
};
inline constexpr std::array kStopOrder{StopStep::Launch,       StopStep::WorkflowRuns, StopStep::Parts,
                                       StopStep::Synchronizer, StopStep::LiveWork,     StopStep::Recording,
                                       StopStep::Session,      StopStep::LightWorker,  StopStep::Browser};

// A profile's place in the input synchronizer's session.
enum class SyncRole : std::uint8_t { Master, Slave };

struct ProfileSession {
  // None while the record only holds parts that outlive a session (a light place, a recording,
  // a connection kept after the session's mark).
  std::optional<SessionPhase> phase;
  // The cancellation of the launch in progress, handed down to the process manager's launch;
  // cancelled by a stop or the shutdown. Kept until the launch is over, whatever the phase.
  std::optional<core::async::CancellationToken> launch;
  // What came up, from the launch's end until the session ends (through its stop: it answers
  // what runs until then).
  std::optional<dto::ActiveSessionInfo> info;
  std::optional<BrowserConnection> connection;
  std::optional<core::async::AbortHandle> task;  // the profile's own background task
  std::optional<KeptPage> page;
  std::optional<InspectorLive> inspector;
  std::shared_ptr<SessionRecording> recording;
  // A light worker's place, with the cancellation of its requests; the light workers take and
  // give it back, and close it themselves (its cookies saved), so the browser's going leaves it.
  std::optional<core::async::CancellationToken> light_place;
  // What services below the application filed for the profile (macro runs, a workflow run's hold
  // on it), by their keys.
  std::map<std::string, std::shared_ptr<core::ProfilePart>, std::less<>> parts;
  // Set and taken by the input synchronizer alone, which keeps its members' changes together; a
  // browser's exit leaves it for the synchronizer's own leave (a master's ends the whole session).
  std::optional<SyncRole> sync_role;
  // Whether its browser or light worker may still be up: its session has not ended yet, or it
  // holds a DevTools connection.
  bool live() const { return info || connection; }
  bool empty() const {
    return !phase && !launch && !connection && !task && !page && !inspector && !recording && !light_place &&
           parts.empty() && !sync_role;
  }
};

class ProfileRuntime final : public core::ProfileParts {
 public:
  // `processes` has the browsers this application started; without one, only the records here
  // say what runs.
  explicit ProfileRuntime(std::shared_ptr<const grid::ProcessManager> processes = nullptr);

  // Marks the profile starting; its token, or none when a start of it is already in progress.
  std::optional<core::async::CancellationToken> begin_start(const std::string& profile_id);
  // Drops the start mark (on every path of the start, once it is over).
  void end_start(std::string_view profile_id);
  bool is_starting(std::string_view profile_id) const;
  std::vector<std::string> starting_ids() const;
  std::size_t starting_count() const;
  // Cancels the start in progress; false when there is none.
  bool cancel_start(std::string_view profile_id);
  // Cancels every start in progress and answers their profiles.
  std::vector<std::string> cancel_all_starts();
  bool start_cancelled(std::string_view profile_id) const;
  // Where the profile's session is; none when it has none.
  std::optional<SessionPhase> phase_of(std::string_view profile_id) const;

  void set_running(const std::string& profile_id, dto::ActiveSessionInfo session);
  std::optional<dto::ActiveSessionInfo> running(std::string_view profile_id) const;
  std::optional<dto::SessionMode> mode_of(std::string_view profile_id) const;
  // Whether the profile runs: its session is up, it holds a live DevTools connection, or the
  // process manager has its browser. The one answer to the question, for every caller.
  bool is_running(std::string_view profile_id) const;
  // The profiles `is_running` holds for, sorted.
  std::vector<std::string> live_ids() const;
  // The profiles whose session is up.
  std::vector<std::string> running_ids() const;
  std::size_t running_count() const;
  // Forgets the running session; false when there was none.
  bool end_running(std::string_view profile_id);

  void set_connection(const std::string& profile_id, BrowserConnection connection);
  bool has_connection(std::string_view profile_id) const;
  void set_task(const std::string& profile_id, core::async::AbortHandle task);
  // Keeps the page connection in the profile's session (the one it replaces is only dropped:
  // its holders may still use it); false, and nothing kept, when the profile has no session.
  bool keep_page(std::string_view profile_id, std::shared_ptr<browser::cdp::CdpClient> client);
  // The kept connection, or null. One found closed is dropped instead.
  std::shared_ptr<browser::cdp::CdpClient> kept_page(std::string_view profile_id);
  // Stops keeping the page connection when it is `client` (one kept since stays); true when it
  // was taken out. The caller closes it.
  bool drop_page(std::string_view profile_id, const std::shared_ptr<browser::cdp::CdpClient>& client);
  // Shuts the connection and the kept page down; false when there was no connection.
  bool end_connection(std::string_view profile_id);
  // Shuts the connection and the kept page down and aborts the profile's task and inspector;
  // true when there was a connection or an inspector.
  bool end_live_work(std::string_view profile_id);
  // Shuts every connection down; the tasks stay.
  void end_all_connections();
  // Aborts every profile's task and inspector; the connections stay.
  void abort_all_tasks();

  // Keeps the profile's inspector; answers the one it replaces, whose task the caller aborts.
  std::optional<InspectorLive> set_inspector(const std::string& profile_id, InspectorLive inspector);
  // Takes the inspector out; none when inspect mode is off.
  std::optional<InspectorLive> take_inspector(std::string_view profile_id);
  bool is_inspecting(std::string_view profile_id) const;

  // Keeps the profile's recording; the one it replaces is only dropped.
  void set_recording(const std::string& profile_id, std::shared_ptr<SessionRecording> recording);
  // The kept recording, or null.
  std::shared_ptr<SessionRecording> recording(std::string_view profile_id) const;
  // Takes the recording out, null when there is none; the caller ends it.
  std::shared_ptr<SessionRecording> take_recording(std::string_view profile_id);
  // Every kept recording.
  std::vector<std::shared_ptr<SessionRecording>> recordings() const;

  // The light workers' places: their callers keep the count and the change together.
  void set_light_place(const std::string& profile_id, core::async::CancellationToken token);
  std::optional<core::async::CancellationToken> light_place(std::string_view profile_id) const;
  // Takes the place out; none when the profile held none. The caller cancels it.
  std::optional<core::async::CancellationToken> take_light_place(std::string_view profile_id);
  std::vector<std::string> light_place_ids() const;
  std::size_t light_place_count() const;

  // The input synchronizer's members, written by the synchronizer alone.
  void set_sync_role(const std::string& profile_id, SyncRole role);
  std::optional<SyncRole> sync_role(std::string_view profile_id) const;
  // Takes the profile's role out; the one it had.
  std::optional<SyncRole> take_sync_role(std::string_view profile_id);
  // The profiles in `role`, sorted.
  std::vector<std::string> sync_role_ids(SyncRole role) const;
  // Takes every role out.
  void end_sync_roles();

  // A stop's own steps on the profile's session, taken in kStopOrder: `Launch` marks the session
  // stopping and cancels a launch in progress; `Parts` ends the parts other services filed (a held
  // one stays for its holder); `LiveWork` ends the connection, the kept page, the task and the
  // inspector; `Recording` ends the recording without saving it (what it has stays in its recovery
  // file); `Session` ends the session, dropping the record when nothing is left of it. Answers
  // whether something live was ended there (a recording is not counted); the steps of the
  // session's other owners answer false.
  bool stop_step(std::string_view profile_id, StopStep step);

  // Forgets the profile's record (its browser has gone), its live work and recording ended; a
  // light place stays for the light workers' own close, the filed parts for `end_parts`, and the
  // synchronizer role for the synchronizer's leave.
  void forget(std::string_view profile_id);
  // Drops every record, ending nothing; the light places, filed parts and synchronizer roles stay,
  // as in `forget`.
  void clear();

  // The parts other services file in the profiles' sessions.
  bool add(const std::string& profile_id, std::string key, std::shared_ptr<core::ProfilePart> part) override;
  void remove(std::string_view profile_id, std::string_view key, const core::ProfilePart* part) override;
  bool has(std::string_view profile_id, std::string_view key) const override;
  void visit(std::string_view prefix, const core::PartVisitor& visitor) const override;
  std::vector<std::shared_ptr<core::ProfilePart>> take(std::optional<std::string_view> profile_id,
                                                       std::string_view prefix) override;
  // Takes the profile's filed parts out and ends them; whether there was any. A held part (a
  // workflow run's hold) stays until its holder lets go.
  bool end_parts(std::string_view profile_id);

 private:
  // Removes the record when nothing of it is left, unless something new came in between.
  void drop_if_empty(std::string_view profile_id);
  std::vector<std::string> ids_where(bool (*holds)(const ProfileSession&)) const;
  std::shared_ptr<const grid::ProcessManager> processes_;
  core::ShardedMap<std::string, ProfileSession> sessions_;
};

}  // namespace brindlecrest::desktop::services
