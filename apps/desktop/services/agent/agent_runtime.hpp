#pragma once

// The desktop's registry of agent sessions. Each session runs in a task of its own over the
// agent library's session; a second task forwards its events to the front end, keeping a log of
// them (what a reopened view reads) and the profile's "agent" driver mark in step with the
// session's state. The runtime also keeps agents and workflow runs apart on one profile.
//
// Every operation is synchronous: it takes the registry lock, checks and acts without waiting
// on anything, and returns.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/agent/session.hpp"
#include "app/agent/tool_data.hpp"
#include "app/browser_registry.hpp"
#include "app/workflow_reservations.hpp"
#include "core/async/runtime.hpp"
#include "core/async/task.hpp"
#include "core/result.hpp"
#include "desktop/dto/agent_records.hpp"
#include "desktop/errors/agent_runtime_error.hpp"
#include "desktop/dto/event_payloads.hpp"
#include "desktop/services/profiles/drive_marks.hpp"
#include "storage/database.hpp"

namespace brindlecrest::desktop::services {

using errors::AgentRuntimeError;

template <class T>
using AgentRuntimeResult = core::Result<T, AgentRuntimeError>;

inline constexpr std::size_t kMaxLiveAgentSessions = 4;
inline constexpr std::size_t kKeptEndedAgentSessions = 10;

// What a session reported, as a reopened view reads it back. Guarded by `mu`.
struct AgentSessionLog {
  static constexpr std::size_t kMaxEvents = 2000;

  std::mutex mu;
  std::deque<dto::AgentEventEnvelope> events;  // oldest first
  std::uint32_t next_seq = 1;
  // Set when a user message is accepted, before the session shows it: a second message is
  // refused even before the turn reports Thinking.
  bool turn_active = false;
  app::agent::AgentState state = app::agent::AgentState::Idle;

  // Under `mu`: numbers the event, keeps the mirrored state and the turn flag, and keeps the
  // history, where the streamed pieces of one model call's reasoning or answer are joined into
  // one entry. Answers the envelope to emit, carrying the event as it came.
  dto::AgentEventEnvelope record(const std::string& session_id, app::agent::AgentEvent event);

  bool is_final() const;
  bool is_busy() const;
};

// The profile's "agent" mark in the registry of running browsers, engaged at most once until
// released.
class AgentDriveMark {
 public:
  AgentDriveMark(std::string profile_id, storage::Database registry)
      : profile_id_(std::move(profile_id)), mark_driven_(mark_driven_in(std::move(registry))) {}
  // Blocking: writes the registry. Refused (Busy) while an assistant's call through the tool
  // server acts on the page.
  DriveMarkResult<void> engage();
  void release();
  bool engaged() const;

 private:
  std::string profile_id_;
  MarkDriven mark_driven_;
  mutable std::mutex mu_;
  DriveMark mark_;
};

// How a session's events reach the front end; empty: recorded only.
using AgentEventEmitter = std::function<void(const dto::AgentEventEnvelope&)>;

// Everything a new session is made of.
struct AgentSessionStart {
  std::shared_ptr<const app::llm::LlmClient> client;
  // The application's data the session's tools read; none: it answers from the page alone.
  std::shared_ptr<app::agent::AgentAppData> host;
  // The page driver on the profile's browser; none for a session without a profile.
  std::shared_ptr<app::agent::AgentBrowser> browser;
  app::agent::AgentSessionConfig config;
  std::optional<std::string> profile_id;
  AgentEventEmitter emit;
  // Tests shorten the session's own limits.
  std::function<void(app::agent::AgentSession&)> tune;
};

struct AgentRuntimeDeps {
  // The registry of running browsers; none: no driver marks are made.
  std::optional<storage::Database> registry;
  std::shared_ptr<app::WorkflowReservations> reservations;
};

class AgentRuntime : public std::enable_shared_from_this<AgentRuntime> {
 public:
  // What lets the sessions' events out; shut at the application's end.
  struct EmitGate;

  // Also installs the hooks through which a workflow's reservation of a profile asks the runtime.
  static std::shared_ptr<AgentRuntime> create(AgentRuntimeDeps deps);
  ~AgentRuntime();
  AgentRuntime(const AgentRuntime&) = delete;
  AgentRuntime& operator=(const AgentRuntime&) = delete;

  // Refused at the session limit, when another live (or cancelled but still busy) session uses
  // the profile, or while a workflow run holds it. Ended sessions beyond the ten newest are
  // pruned. The session's tasks run on `runtime`.
  AgentRuntimeResult<dto::AgentSessionDto> start_session(core::async::Runtime& runtime, AgentSessionStart start);
  AgentRuntimeResult<void> send(std::string_view session_id, app::agent::SessionCommand command);
  AgentRuntimeResult<dto::AgentSessionDto> set_mode(std::string_view session_id, app::agent::AutonomyMode mode);
  AgentRuntimeResult<void> set_show_thinking(std::string_view session_id, bool enabled);
  // Oldest first.
  std::vector<dto::AgentSessionDto> list_sessions() const;
  AgentRuntimeResult<dto::AgentSessionSnapshotDto> get_session(std::string_view session_id) const;
  AgentRuntimeResult<void> cancel_session(std::string_view session_id);
  AgentRuntimeResult<void> stop_turn(std::string_view session_id);
  // Forgets the session: its tasks are aborted and nothing more is emitted for it.
  AgentRuntimeResult<void> close_session(std::string_view session_id);
  // Cancels every busy session; answers how many.
  std::size_t cancel_all_sessions();
  // The busy sessions (the turns running or asked for).
  std::vector<dto::AgentSessionDto> busy_sessions() const;
  // The application's end: cancels every session, busy or idle, and waits, until `deadline` at
  // most, for each to record and emit its final state. Afterwards nothing more is emitted for
  // any session, not even by one that missed the deadline, so the shell may go. Answers how many
  // busy sessions were cancelled.
  boost::asio::awaitable<std::size_t> end_all_sessions(std::chrono::steady_clock::time_point deadline);

 private:
  struct Handle;
  explicit AgentRuntime(AgentRuntimeDeps deps);
  void install_hooks();
  std::shared_ptr<Handle> find_locked(std::string_view session_id) const;
  static AgentRuntimeError not_found(std::string_view session_id);

  AgentRuntimeDeps deps_;
  std::shared_ptr<EmitGate> gate_;
  mutable std::mutex mu_;  // the registry lock
  std::map<std::string, std::shared_ptr<Handle>, std::less<>> sessions_;
  std::uint64_t next_number_ = 0;
};

}  // namespace brindlecrest::desktop::services
