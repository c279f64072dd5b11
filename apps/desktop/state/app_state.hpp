#pragma once

// The one application-wide state: the long-lived services and the maps of live work. Built
// once at start-up, shared by every command and task until the process ends. Services whose
// libraries are not part of this build yet have no field; the commands that need them answer
// that they are not available.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "app/agent/session.hpp"
#include "app/agent/tool_data.hpp"
#include "app/agent/usage_limits.hpp"
#include "app/browser_registry.hpp"
#include "app/http/http_client.hpp"
#include "app/llm/transport.hpp"
#include "app/profile_provisioner.hpp"
#include "app/run_service.hpp"
#include "app/workflow_reservations.hpp"
#include "browser/guard/protection_script.hpp"
#include "browser/launch/launcher.hpp"
#include "core/async/cancellation.hpp"
#include "core/async/notify.hpp"
#include "core/async/rw_lock.hpp"
#include "core/async/semaphore.hpp"
#include "core/async/task.hpp"
#include "core/result.hpp"
#include "desktop/auth/service.hpp"
#include "desktop/auth/sign_in.hpp"
#include "desktop/dto/agent_records.hpp"
#include "desktop/dto/event_payloads.hpp"
#include "desktop/dto/profile_records.hpp"
#include "desktop/dto/run_records.hpp"
#include "desktop/services/agent/agent_runtime.hpp"
#include "desktop/services/profiles/light_worker.hpp"
#include "desktop/services/profiles/profile_runtime.hpp"
#include "desktop/services/system/safety_gate.hpp"
#include "desktop/telemetry/telemetry.hpp"
#include "desktop/services/system/tray_state.hpp"
#include "desktop/services/app_services.hpp"
#include "desktop/state/cluster_stores.hpp"
#include "desktop/state/concurrent_map.hpp"
#include "desktop/state/state_error.hpp"
#include "grid/admission.hpp"
#include "grid/process_manager.hpp"
#include "browser/macro/execution_registry.hpp"
#include "proto/macro.hpp"
#include "storage/cas/cas_store.hpp"
#include "storage/cas/snapshot_store.hpp"
#include "storage/database.hpp"

namespace brindlecrest::desktop::services {
class MacroRecordings;
}

namespace brindlecrest::app::agent {
class AiUsageTracker;
}

namespace brindlecrest::desktop {

// A live DevTools connection opened for a profile: whoever takes it out of the map cancels
// the token and aborts the tasks.
using services::BrowserConnection;

// What the shutdown routine sets once and never resets; the long-lived loops end when they see it.
struct ShutdownState {
  // Cancelled when the shutdown begins; each service watches a child of its own.
  core::async::CancellationToken stopping;
  std::atomic<bool> complete{false};
  core::async::Notify signal;
};

class AppState {
 public:
  // Builds the state on `data_root`, in order: database, chunk store and snapshots, launcher and
  // fingerprint scripts, admission and the process manager (sweeping orphans under `staging`),
  // saved macros, cluster stores, the artifacts folder with the run service and the profile
  // provisioner, sign-in. The first
  // failure ends the construction with its display text.
  static core::Result<std::shared_ptr<AppState>, StateError> create(const std::filesystem::path& data_root);

  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;
  ~AppState();

  // Keeps the abort handle of a started long-lived task until shutdown; finished handles are
  // pruned on every call, and one already finished is not kept.
  void register_background_task(const core::async::AbortHandle& task);
  std::size_t background_task_count() const;

  // Whether the profile runs, as the profile runtime answers it.
  bool is_profile_running(std::string_view profile_id) const;

  std::optional<dto::RunDiagnosisDto> cached_run_diagnosis(std::string_view run_id) const;

  // The interface language code the front end last reported ("vi", "en", ...); empty before.
  void set_interface_language(std::string code);
  std::string interface_language() const;

  // Drops a sign-in waiting for its answer and cancels the sign-in operation.
  void clear_pending_login();
  // Aborts the background tasks and the profiles' tasks and inspectors, and the synchronizer's
  // forwarder, capture (without DevTools clean-up) and slaves when their locks are free at once
  // (the synchronizer's stop does the rest later), and forgets the synchronizer's members.
  // Run by the shutdown and when the state goes; harmless again.
  void abort_background_work();
  // Forgets the synchronizer's master and members.
  void end_synchronizer_session();
  // Cancels every macro run, wakes the paused ones so they see it, and forgets them.
  void cancel_all_macro_executions();
  // Ends the live connections and empties the records of live work.
  void release_live_records();

  // The services the commands call, wired to the parts below.
  const AppServices& services() const { return services_; }
  // The tray's texts in the interface language, and that language when given.
  void set_interface_texts(dto::TrayLabels labels, std::optional<std::string> language);
  // Shown in the tray's menu until the user looks.
  void record_tray_issue(services::TrayIssue issue);

  // The saved snapshots and the pinned host keys, as the services read them.
  const std::shared_ptr<storage::cas::SnapshotStorage>& snapshots() const { return snapshot_storage_; }
  const std::shared_ptr<services::KnownHosts>& known_hosts() const { return cluster_known_hosts_; }
  // What the shutdown sets and the loops that end with it read.
  ShutdownState& shutdown() { return shutdown_; }
  const ShutdownState& shutdown() const { return shutdown_; }
  // The tray's texts, unseen failures and whether the user is looking.
  const std::shared_ptr<services::TrayState>& tray_state() const { return tray_; }
  // Which profile each run is on, written by the run events as they arrive.
  const std::shared_ptr<ConcurrentMap<std::string>>& run_profiles() const { return run_profiles_owner_; }

  // Fields, in declaration order: the commands, events and tray reach the services through
  // `services()` and the few accessors above.
 private:
  storage::Database database;
  std::shared_ptr<storage::cas::SnapshotStorage> snapshot_storage_;
  std::shared_ptr<browser::launch::BrowserLauncher> launcher_;
  std::shared_ptr<const browser::guard::FingerprintScriptProvider> fingerprint_scripts_;
  std::shared_ptr<grid::SharedAdmission> admission;
  std::shared_ptr<grid::ProcessManager> process_manager;
  // Which profiles start or run, in what mode, with the cancellation of each start, the
  // DevTools connection and the task of each session. Shared with the services that read it.
  std::shared_ptr<services::ProfileRuntime> profile_runtime_owner_ = std::make_shared<services::ProfileRuntime>(process_manager);
  services::ProfileRuntime& profile_runtime = *profile_runtime_owner_;
  // The macro runs going on, one per (sequence, profile).
  std::shared_ptr<browser::macro::ExecutionRegistry> macro_runs =
      std::make_shared<browser::macro::ExecutionRegistry>(profile_runtime_owner_);
  storage::cas::CasStore cas_store_;
  std::filesystem::path data_dir;
  // The registered nodes live in `cluster` (node id to record, and their key files).
  std::shared_ptr<services::KnownHosts> cluster_known_hosts_;
  std::shared_ptr<services::ClusterState> cluster_;
  KeyStore cluster_keys_;
  storage::Database run_database_;
  // Stopped by the shell before the runtime ends, so that each active run is recorded cancelled.
  std::shared_ptr<app::RunService> run_service;
  // The profiles workflow runs hold, filed in their sessions; the agent's sessions keep off them
  // (and they off a busy one).
  std::shared_ptr<app::WorkflowReservations> workflow_reservations_ =
      app::WorkflowReservations::create(profile_runtime_owner_);
  app::ProfileProvisioner profile_provisioner_;
  ShutdownState shutdown_;
  std::shared_ptr<app::RegistryClaims> registry_claims = std::make_shared<app::RegistryClaims>();
  // Shared with the services that sign in, diagnose runs and read their failures.
  std::shared_ptr<auth::AuthService> auth_owner_;
  std::shared_ptr<auth::PendingLoginSlot> pending_login_owner_ = std::make_shared<auth::PendingLoginSlot>();
  std::shared_ptr<ConcurrentMap<dto::RunDiagnosisDto>> run_diagnoses_owner_ =
      std::make_shared<ConcurrentMap<dto::RunDiagnosisDto>>();
  std::shared_ptr<ConcurrentMap<std::string>> run_profiles_owner_ = std::make_shared<ConcurrentMap<std::string>>();
  std::shared_ptr<dto::FailedNodes> failed_nodes_owner_ = std::make_shared<dto::FailedNodes>();
  auth::AuthService& auth = *auth_owner_;
  auth::PendingLoginSlot& pending_login = *pending_login_owner_;
  dto::FailedNodes& failed_nodes = *failed_nodes_owner_;
  std::shared_ptr<telemetry::Telemetry> telemetry;
  std::shared_ptr<services::TrayState> tray_ = std::make_shared<services::TrayState>();
  // Reached through the gate service only.
  std::shared_ptr<services::SafetyGate> safety_gate_ = services::SafetyGate::create();
  // The application's one outbound HTTP client, and the language-model exchanges over it.
  std::shared_ptr<app::http::HttpClient> http_client_;
  std::shared_ptr<app::llm::LlmTransport> llm_transport_;
  std::shared_ptr<services::MacroRecordings> macro_recordings;
  // The profiles running in light mode, on the one browser-like HTTP engine.
  std::shared_ptr<services::LightWorkers> light_workers;
  // The one account of AI use that every metered model client counts against.
  std::shared_ptr<app::agent::AiUsageTracker> ai_usage_;
  // The agent's sessions; they and the workflow runs keep off each other's profiles.
  std::shared_ptr<services::AgentRuntime> agent_runtime;

 private:
  struct Parts;
  explicit AppState(Parts parts);
  // Builds the commands' services once every part is in place; `self` is this state, which the
  // long-lived services reach only weakly.
  void wire_services(const std::weak_ptr<AppState>& self);

  mutable std::mutex language_mu_;
  std::string interface_language_;
  mutable std::mutex background_mu_;
  std::vector<core::async::AbortHandle> background_tasks_;
  // Last: the services go before the parts they use.
  AppServices services_;
};


// The state's services as the commands reach them; they keep the whole state alive.
std::shared_ptr<const AppServices> shared_services(const std::shared_ptr<AppState>& state);

// Keeps a task with the state's background tasks, for the deps of the events and the tray.
// Weak: the deps of a task must not keep the state that keeps the task; once the state is gone
// the task is not kept.
std::function<void(const core::async::AbortHandle&)> background_task_registrar(const std::shared_ptr<AppState>& state);

}  // namespace brindlecrest::desktop
