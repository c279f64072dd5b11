#pragma once

// Payloads of the back end's events. Written once each, as compact JSON text.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "app/agent/records.hpp"
#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "desktop/dto/profile_records.hpp"
#include "desktop/dto/tray_records.hpp"
#include "proto/record_tables_macro.hpp"
#include "proto/synchronizer.hpp"

namespace brindlecrest::desktop::dto {

inline constexpr std::string_view kProfileStatusChanged = "profile:status-changed";
inline constexpr std::string_view kProfileNetworkWaitChanged = "profile:network-wait-changed";
inline constexpr std::string_view kWorkflowStatusChanged = "workflow:status-changed";
inline constexpr std::string_view kWorkflowNodeStatus = "workflow:node-status";
inline constexpr std::string_view kAgentEvent = "agent:event";
inline constexpr std::string_view kTrayNavigate = "tray:navigate";
inline constexpr std::string_view kTrayIssuesSeen = "tray:issues-seen";
inline constexpr std::string_view kSynchronizerSlaveStateChanged = "synchronizer:slave-state-changed";
inline constexpr std::string_view kSynchronizerSessionEnded = "synchronizer:session-ended";

// The statuses an event reports: a start reports the status the profile list shows for its mode.
enum class ProfileEventStatus : std::uint8_t { Idle, RunningChromium, RunningLight };
enum class ProfileStatusReason : std::uint8_t { Stopped, Deleted, BrowserExited };

struct ProfileStatusChangedEvent {
  std::string profile_id;
  ProfileEventStatus status = ProfileEventStatus::Idle;
  std::optional<ProfileStatusReason> reason;

  // The running status of a start in `mode`.
  static ProfileEventStatus running_in(SessionMode mode);
};

// A synchronizer slave changed state: fell behind, caught up, lost its browser, left the session.
struct SynchronizerSlaveStateChangedEvent {
  std::string session_id;
  std::string profile_id;
  proto::SlaveActorState state = proto::SlaveActorState::Active;
  std::string reason;  // English, for the log and for front ends that show no text of their own
};

// A synchronizer session ended: stopped, or its master's browser went.
struct SynchronizerSessionEndedEvent {
  std::string session_id;
  std::string master_profile_id;
  std::string reason;  // English, as the slave-state event's
};

struct ProfileNetworkWaitChangedEvent {
  std::string profile_id;
  std::optional<NetworkWait> network_wait;  // none when the hold was lifted
};

enum class RunEndStatus : std::uint8_t { Completed, Failed, Cancelled };

struct WorkflowStatusChangedEvent {
  std::string run_id;
  std::string workflow_id;
  std::string profile_id;
  RunEndStatus status = RunEndStatus::Completed;
  std::optional<std::uint32_t> step_index;
  std::optional<std::uint32_t> total_steps;
  std::optional<std::string> error;
};

enum class NodeState : std::uint8_t { Running, Success, Failed, Skipped };

struct WorkflowNodeStatusEvent {
  std::string run_id;
  std::string profile_id;
  std::string flow_id;
  std::string node_id;
  NodeState status = NodeState::Running;
  std::optional<std::string> message;
  // With success: the step acted on an element its selector did not find itself.
  std::optional<proto::TargetFallback> target_fallback;
};

struct AgentEventEnvelope {
  std::string session_id;
  std::uint32_t seq = 0;
  app::agent::AgentEventKind event;
};

struct TrayNavigateEvent {
  TrayNavTarget target = TrayNavTarget::Profiles;
};

struct TrayIssuesSeenEvent {
  std::uint32_t count = 0;
  TrayIssueKind latest_kind = TrayIssueKind::WorkflowRunFailed;
  std::string latest_detail;
  TrayNavTarget target = TrayNavTarget::Runs;
};

// Per run, its last failed node and that failure's message.
class FailedNodes {
 public:
  struct Entry {
    std::string node_id;
    std::optional<std::string> message;
    friend bool operator==(const Entry&, const Entry&) = default;
  };
  // Beyond this many runs the map starts over: it holds the recent failures, not a history.
  static constexpr std::size_t kMaxRuns = 2000;

  void record(const std::string& run_id, Entry entry);
  std::optional<Entry> find(const std::string& run_id) const;
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

// Handed by a run's worker to the executor: each node status becomes a "workflow:node-status"
// event, and a failure is also kept in the shared failure map, with or without an emitter.
class NodeStatusReporter {
 public:
  // Emits one event: its name and its compact payload text. Failures are the emitter's to log.
  using Emit = std::function<void(std::string_view event, std::string payload)>;

  NodeStatusReporter(Emit emit, std::string run_id, std::string profile_id, std::string flow_id,
                     std::shared_ptr<FailedNodes> failed_nodes);

  void operator()(std::string node_id, NodeState state, std::optional<std::string> message,
                  std::optional<proto::TargetFallback> target_fallback = std::nullopt) const;

 private:
  Emit emit_;  // empty when there is no application to emit through
  std::string run_id_;
  std::string profile_id_;
  std::string flow_id_;
  std::shared_ptr<FailedNodes> failed_nodes_;
};

}  // namespace brindlecrest::desktop::dto

namespace brindlecrest::core::json {

template <>
struct Enum<desktop::dto::ProfileEventStatus> {
  using E = desktop::dto::ProfileEventStatus;
  static constexpr std::string_view name = "ProfileEventStatus";
  static constexpr std::array names = {json::name(E::Idle, "IDLE"), json::name(E::RunningChromium, "RUNNING_CHROMIUM"),
                                       json::name(E::RunningLight, "RUNNING_LIGHT")};
};

template <>
struct Enum<desktop::dto::ProfileStatusReason> {
  using E = desktop::dto::ProfileStatusReason;
  static constexpr std::string_view name = "ProfileStatusReason";
  static constexpr std::array names = {json::name(E::Stopped, "stopped"), json::name(E::Deleted, "deleted"),
                                       json::name(E::BrowserExited, "browser_exited")};
};

template <>
struct Enum<desktop::dto::RunEndStatus> {
  using E = desktop::dto::RunEndStatus;
  static constexpr std::string_view name = "RunEndStatus";
  static constexpr std::array names = {json::name(E::Completed, "Completed"), json::name(E::Failed, "Failed"),
                                       json::name(E::Cancelled, "Cancelled")};
};

template <>
struct Enum<desktop::dto::NodeState> {
  using E = desktop::dto::NodeState;
  static constexpr std::string_view name = "NodeState";
  static constexpr std::array names = {json::name(E::Running, "running"), json::name(E::Success, "success"),
                                       json::name(E::Failed, "failed"), json::name(E::Skipped, "skipped")};
};

template <>
struct Record<desktop::dto::ProfileStatusChangedEvent> {
  using R = desktop::dto::ProfileStatusChangedEvent;
  static constexpr std::string_view name = "ProfileStatusChangedEvent";
  static constexpr auto fields = std::tuple{field("profile_id", &R::profile_id), field("status", &R::status),
                                            field("reason", &R::reason).optional().omit_when_absent()};
};

template <>
struct Record<desktop::dto::SynchronizerSlaveStateChangedEvent> {
  using R = desktop::dto::SynchronizerSlaveStateChangedEvent;
  static constexpr std::string_view name = "SynchronizerSlaveStateChangedEvent";
  static constexpr auto fields = std::tuple{field("session_id", &R::session_id), field("profile_id", &R::profile_id),
                                            field("state", &R::state), field("reason", &R::reason)};
};

template <>
struct Record<desktop::dto::SynchronizerSessionEndedEvent> {
  using R = desktop::dto::SynchronizerSessionEndedEvent;
  static constexpr std::string_view name = "SynchronizerSessionEndedEvent";
  static constexpr auto fields = std::tuple{field("session_id", &R::session_id),
                                            field("master_profile_id", &R::master_profile_id),
                                            field("reason", &R::reason)};
};

template <>
struct Record<desktop::dto::ProfileNetworkWaitChangedEvent> {
  using R = desktop::dto::ProfileNetworkWaitChangedEvent;
  static constexpr std::string_view name = "ProfileNetworkWaitChangedEvent";
  static constexpr auto fields =
      std::tuple{field("profile_id", &R::profile_id), field("network_wait", &R::network_wait).optional()};
};

template <>
struct Record<desktop::dto::WorkflowStatusChangedEvent> {
  using R = desktop::dto::WorkflowStatusChangedEvent;
  static constexpr std::string_view name = "WorkflowStatusChangedEvent";
  static constexpr auto fields = std::tuple{
      field("run_id", &R::run_id),
      field("workflow_id", &R::workflow_id),
      field("profile_id", &R::profile_id),
      field("status", &R::status),
      field("step_index", &R::step_index).optional().omit_when_absent(),
      field("total_steps", &R::total_steps).optional().omit_when_absent(),
      field("error", &R::error).optional().omit_when_absent(),
  };
};

template <>
struct Record<desktop::dto::WorkflowNodeStatusEvent> {
  using R = desktop::dto::WorkflowNodeStatusEvent;
  static constexpr std::string_view name = "WorkflowNodeStatusEvent";
  static constexpr auto fields = std::tuple{
      field("run_id", &R::run_id),   field("profile_id", &R::profile_id),
      field("flow_id", &R::flow_id), field("node_id", &R::node_id),
      field("status", &R::status),   field("message", &R::message).optional().omit_when_absent(),
      field("target_fallback", &R::target_fallback).optional().omit_when_absent(),
  };
};

template <>
struct Record<desktop::dto::AgentEventEnvelope> {
  using R = desktop::dto::AgentEventEnvelope;
  static constexpr std::string_view name = "AgentEventEnvelope";
  static constexpr std::string_view doc = " One event of a session as the application sends it to the frontend.";
  static constexpr auto fields = std::tuple{
      field("session_id", &R::session_id),
      field("seq", &R::seq).doc(" Counts the session's events from 1, in the order they happened."),
      field("event", &R::event),
  };
};

template <>
struct Record<desktop::dto::TrayNavigateEvent> {
  using R = desktop::dto::TrayNavigateEvent;
  static constexpr std::string_view name = "TrayNavigateEvent";
  static constexpr auto fields = std::tuple{field("target", &R::target)};
};

template <>
struct Record<desktop::dto::TrayIssuesSeenEvent> {
  using R = desktop::dto::TrayIssuesSeenEvent;
  static constexpr std::string_view name = "TrayIssuesSeenEvent";
  static constexpr auto fields = std::tuple{
      field("count", &R::count),
      field("latest_kind", &R::latest_kind),
      field("latest_detail", &R::latest_detail),
      field("target", &R::target).doc(" The page that shows the newest failure."),
  };
};

}  // namespace brindlecrest::core::json
