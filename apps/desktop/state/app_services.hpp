#pragma once

// The services the commands call, built once by the state from its parts and wired to them.
// A command takes the ones it uses from here; the state's parts stay its own.

#include <atomic>
#include <functional>
#include <memory>
#include <string_view>

#include "app/run_service.hpp"
#include "app/workflow_reservations.hpp"
#include "desktop/auth/service.hpp"
#include "desktop/auth/sign_in.hpp"
#include "desktop/dto/run_records.hpp"
#include "desktop/services/system/cluster.hpp"
#include "desktop/services/macros/macro_recording.hpp"
#include "desktop/services/system/mcp_control.hpp"
#include "desktop/services/profiles/profile_pages.hpp"
#include "desktop/services/profiles/profile_runtime.hpp"
#include "desktop/services/profiles/profile_runtime_service.hpp"
#include "desktop/services/agent/run_diagnosis.hpp"
#include "desktop/services/system/safety_gate.hpp"
#include "desktop/services/system/system.hpp"
#include "desktop/state/concurrent_map.hpp"
#include "desktop/telemetry/telemetry.hpp"
#include "platform/app_paths.hpp"
#include "storage/database.hpp"

namespace brindlecrest::app {
struct RegistryClaims;
}
namespace brindlecrest::app::llm {
class LlmTransport;
}
namespace brindlecrest::app::agent {
class AiUsageTracker;
}
namespace brindlecrest::browser::launch {
class BrowserLauncher;
}
namespace brindlecrest::app::http {
class HttpClient;
}
namespace brindlecrest::browser::macro {
class ExecutionRegistry;
}
namespace brindlecrest::grid {
class ProcessManager;
struct SharedAdmission;
}
namespace brindlecrest::desktop::services {
class AgentRuntime;
class LightWorkers;
class MacroPlayback;
class MacroRecordings;
class MacroSequences;
class ProxyLibrary;
class Synchronizer;
}

namespace brindlecrest::desktop {

struct AppServices {
  // The data folder's layout and its database.
  platform::AppPaths paths{""};
  storage::Database db;
  std::shared_ptr<const services::SystemService> system;
  std::shared_ptr<telemetry::Telemetry> telemetry;
  // Queues a usage or crash event when the user's consent allows it.
  services::RecordEvent record_event;
  std::shared_ptr<const services::ClusterService> cluster;
  std::shared_ptr<const services::McpControl> mcp;
  // The safety gate with the live work it reads, and the same as the services ask it.
  std::shared_ptr<const services::ActionGate> gate;
  services::BeginAction begin_action;

  // Which profiles start or run, their browsers, and whether the application is going down.
  std::shared_ptr<services::ProfileRuntime> profiles;
  std::shared_ptr<grid::ProcessManager> process_manager;
  std::shared_ptr<browser::launch::BrowserLauncher> launcher;
  std::shared_ptr<const std::atomic<bool>> shutting_down;
  // Whether the profile has a browser, a running session or a live connection.
  std::function<bool(std::string_view profile_id)> is_running;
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
  std::shared_ptr<const ConcurrentMap<std::string>> run_profiles;
  std::shared_ptr<services::KeptDiagnoses> kept_diagnoses;

  // Sign-in, with the sign-in waiting for its answer.
  std::shared_ptr<auth::AuthService> auth;
  std::shared_ptr<auth::PendingLoginSlot> pending_login;

  // The admission limits, the macro runs and recordings, the light-mode workers and the one
  // outbound HTTP client.
  std::shared_ptr<grid::SharedAdmission> admission;
  std::shared_ptr<browser::macro::ExecutionRegistry> macro_runs;
  std::shared_ptr<services::MacroRecordings> macro_recordings;
  std::shared_ptr<services::LightWorkers> light_workers;
  std::shared_ptr<app::http::HttpClient> http_client;
  // The saved macro sequences, their playback, and what a recording needs of the application
  // besides its events (which the calling shell carries).
  std::shared_ptr<const services::MacroSequences> macro_sequences;
  std::shared_ptr<const services::MacroPlayback> macro_playback;
  services::MacroRecordingDeps macro_recording;
  // The saved proxy library and the proxy tests.
  std::shared_ptr<const services::ProxyLibrary> proxies;

  // Language models, the account of their use, and the agent's sessions.
  std::shared_ptr<app::llm::LlmTransport> llm_transport;
  std::shared_ptr<app::agent::AiUsageTracker> ai_usage;
  std::shared_ptr<services::AgentRuntime> agent_runtime;

  // The input synchronizer's session and who takes part in it.
  std::shared_ptr<services::Synchronizer> synchronizer;
};

}  // namespace brindlecrest::desktop
