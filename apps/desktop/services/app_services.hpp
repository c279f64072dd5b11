#pragma once

// The services the commands call, built once by the state from its parts and wired to them.
// A command takes the ones it uses from here; the state's parts stay its own.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/async/cancellation.hpp"
#include "core/result.hpp"
#include "core/sharded_map.hpp"
#include "desktop/dto/run_records.hpp"
#include "desktop/dto/safety_records.hpp"
#include "desktop/dto/telemetry_records.hpp"
#include "desktop/dto/tray_records.hpp"
#include "platform/app_paths.hpp"
#include "storage/database.hpp"
#include "storage/space_reserve.hpp"

// Only named here: the services are reached through the headers of the ones a caller uses.
namespace brindlecrest::app {
struct RegistryClaims;
class RunService;
class WorkflowReservations;
}
namespace brindlecrest::app::agent {
class AgentAppData;
class AiUsageTracker;
}
namespace brindlecrest::app::http {
class HttpClient;
}
namespace brindlecrest::app::llm {
class TokenSource;
class LlmTransport;
}
namespace brindlecrest::browser::launch {
class BrowserLauncher;
}
namespace brindlecrest::browser::macro {
class ExecutionRegistry;
}
namespace brindlecrest::desktop::auth {
class AuthService;
struct PendingLoginSlot;
}
namespace brindlecrest::desktop::dto {
class FailedNodes;
}
namespace brindlecrest::desktop::services {
class ActionGate;
class AgentRuntime;
class ClusterService;
class McpControl;
class ProfileActivity;
class ProfilePages;
class ProfileRuntime;
class ProfileRuntimeService;
class ProfileService;
class RunDiagnoses;
class SystemService;
class MacroBatch;
struct AgentModelsDeps;
struct AgentPagesDeps;
struct AgentWorkflowsDeps;
struct MacroRecordingDeps;
class WorkflowRuns;
class LightWorkers;
class MacroPlayback;
class MacroRecordings;
class MacroSequences;
class ProxyLibrary;
class Synchronizer;
}
namespace brindlecrest::desktop::telemetry {
class Telemetry;
}
namespace brindlecrest::grid {
class ProcessManager;
struct SharedAdmission;
}

namespace brindlecrest::desktop {

// What the commands tell the application around them: the tray's failures and texts, and the
// interface language the front end reports.
class AppSurface {
 public:
  virtual ~AppSurface() = default;
  // Shown in the tray's menu until the user looks.
  virtual void record_tray_issue(dto::TrayIssueKind kind, std::string detail) = 0;
  // The tray's texts in the interface language, and that language when given.
  virtual void set_interface_texts(dto::TrayLabels labels, std::optional<std::string> language) = 0;
  // The interface language code last given ("vi", "en", ...); empty before.
  virtual std::string interface_language() const = 0;
};

struct AppServices {
  // The gate's permit for an action, held while it runs, or its refusal.
  using BeginAction =
      std::function<core::Result<std::shared_ptr<void>, dto::GateRefusal>(dto::GatedAction, const dto::ActionTarget&)>;

  // The data folder's layout and its database, with the room kept back for deleting.
  platform::AppPaths paths{""};
  storage::Database db;
  std::shared_ptr<storage::SpaceReserve> space_reserve;
  std::shared_ptr<const services::SystemService> system;
  std::shared_ptr<telemetry::Telemetry> telemetry;
  // Queues a usage or crash event when the user's consent allows it.
  std::function<void(const dto::TelemetryEvent&)> record_event;
  std::shared_ptr<const services::ClusterService> cluster;
  std::shared_ptr<const services::McpControl> mcp;
  // The safety gate with the live work it reads, and the same as the services ask it.
  std::shared_ptr<const services::ActionGate> gate;
  BeginAction begin_action;
  // The tray and the interface texts.
  std::shared_ptr<AppSurface> surface;

  // Which profiles start or run, their browsers, and whether the application is going down.
  std::shared_ptr<services::ProfileRuntime> profiles;
  std::shared_ptr<grid::ProcessManager> process_manager;
  std::shared_ptr<browser::launch::BrowserLauncher> launcher;
  core::async::CancellationToken stopping;
  // Whether the profile has a browser, a running session or a live connection.
  std::function<bool(std::string_view profile_id)> is_running;
  // What is starting and running, as the profile list and the windows show it.
  std::shared_ptr<const services::ProfileActivity> activity;
  // The saved profiles; a running one is stopped before it is deleted.
  std::shared_ptr<const services::ProfileService> profile_service;
  // The running profiles' pages.
  std::shared_ptr<const services::ProfilePages> pages;
  // The profiles being stopped, which nothing else may take meanwhile.
  std::shared_ptr<app::RegistryClaims> stop_claims;
  // Starts and stops profiles and opens addresses in the running ones.
  std::shared_ptr<services::ProfileRuntimeService> runtime_service;

  // Workflow runs, the profiles they hold, the failures of their nodes and which profile each
  // run is on; the diagnoses kept for them.
  std::shared_ptr<app::RunService> runs;
  std::shared_ptr<app::WorkflowReservations> reservations;
  std::shared_ptr<dto::FailedNodes> failed_nodes;
  std::shared_ptr<const core::ShardedMap<std::string, std::string>> run_profiles;
  std::shared_ptr<core::ShardedMap<std::string, dto::RunDiagnosisDto>> kept_diagnoses;
  // What the workflow runs need of the application besides the events, which the calling
  // shell carries.
  std::shared_ptr<services::WorkflowRuns> workflow_runs;

  // Sign-in, with the sign-in waiting for its answer and the signed-in session's access token
  // (read afresh on every call).
  std::shared_ptr<auth::AuthService> auth;
  std::shared_ptr<auth::PendingLoginSlot> pending_login;
  std::shared_ptr<const app::llm::TokenSource> session_tokens;

  // The admission limits, the macro runs and recordings, the light-mode workers and the one
  // outbound HTTP client.
  std::shared_ptr<grid::SharedAdmission> admission;
  std::shared_ptr<browser::macro::ExecutionRegistry> macro_runs;
  std::shared_ptr<services::MacroRecordings> macro_recordings;
  std::shared_ptr<services::LightWorkers> light_workers;
  std::shared_ptr<app::http::HttpClient> http_client;
  // The saved macro sequences, their playback (on one profile and on many at once), and what a
  // recording needs of the application besides its events (which the calling shell carries).
  std::shared_ptr<const services::MacroSequences> macro_sequences;
  std::shared_ptr<const services::MacroPlayback> macro_playback;
  std::shared_ptr<const services::MacroBatch> macro_batch;
  std::shared_ptr<const services::MacroRecordingDeps> macro_recording;
  // The saved proxy library and the proxy tests.
  std::shared_ptr<const services::ProxyLibrary> proxies;

  // Language models, the account of their use, and the agent's sessions with what they read:
  // the model clients, the pages, the workflows' drafts and analyses, the run diagnoses (kept
  // in `kept_diagnoses`) and the application data.
  std::shared_ptr<app::llm::LlmTransport> llm_transport;
  std::shared_ptr<app::agent::AiUsageTracker> ai_usage;
  std::shared_ptr<services::AgentRuntime> agent_runtime;
  std::shared_ptr<const services::AgentModelsDeps> agent_models;
  std::shared_ptr<const services::AgentPagesDeps> agent_page_source;
  std::shared_ptr<const services::AgentWorkflowsDeps> agent_workflows;
  std::shared_ptr<const services::RunDiagnoses> run_diagnoses;
  std::shared_ptr<app::agent::AgentAppData> agent_app_data;

  // The input synchronizer's session and who takes part in it.
  std::shared_ptr<services::Synchronizer> synchronizer;
};

}  // namespace brindlecrest::desktop
