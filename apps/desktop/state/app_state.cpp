#include "desktop/state/app_state.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <shared_mutex>
#include <sstream>
#include <system_error>
#include <utility>

#include "app/agent/usage_limits.hpp"
#include "app/database_open.hpp"
#include "app/engine_profile.hpp"
#include "app/secrets.hpp"
#include "core/log/log.hpp"
#include "desktop/services/profiles/profile_pages.hpp"
#include "desktop/services/profiles/profile_runtime_service.hpp"
#include "desktop/services/system/cluster.hpp"
#include "desktop/services/system/gate_probes.hpp"
#include "desktop/services/system/mcp_control.hpp"
#include "desktop/services/macros/macro_batch.hpp"
#include "desktop/services/macros/macro_playback.hpp"
#include "desktop/services/macros/macro_recording.hpp"
#include "desktop/services/macros/macro_sequences.hpp"
#include "desktop/services/proxies/proxy_library.hpp"
#include "desktop/services/profiles/synchronizer.hpp"
#include "desktop/services/system/system.hpp"
#include "app/llm/api_client.hpp"
#include "desktop/state/portal_url.hpp"
#include "desktop/state/service_wiring.hpp"
#include "platform/app_paths.hpp"
#include "storage/cas/database_source.hpp"
#include "storage/cookie_store.hpp"
#include "platform/owner_only.hpp"

namespace brindlecrest::desktop {

namespace {

constexpr std::string_view kAppStateLog = "brindlecrest::state";

std::optional<std::string_view> env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string_view>(v) : std::nullopt;
}

// The tray and the interface language, for as long as the state is there.
class StateSurface final : public AppSurface {
 public:
  explicit StateSurface(std::weak_ptr<AppState> state) : state_(std::move(state)) {}

  void record_tray_issue(dto::TrayIssueKind kind, std::string detail) override {
    if (auto state = state_.lock()) state->record_tray_issue({kind, std::move(detail)});
  }
  void set_interface_texts(dto::TrayLabels labels, std::optional<std::string> language) override {
    if (auto state = state_.lock()) state->set_interface_texts(std::move(labels), std::move(language));
  }
  std::string interface_language() const override {
    auto state = state_.lock();
    return state ? state->interface_language() : std::string();
  }

 private:
  std::weak_ptr<AppState> state_;
};

}  // namespace

std::shared_ptr<const AppServices> shared_services(const std::shared_ptr<AppState>& state) {
  if (!state) return nullptr;
  return std::shared_ptr<const AppServices>(state, &state->services());
}

std::function<void(const core::async::AbortHandle&)> background_task_registrar(const std::shared_ptr<AppState>& state) {
  return [weak = std::weak_ptr<AppState>(state)](const core::async::AbortHandle& task) {
    if (auto owner = weak.lock()) owner->register_background_task(task);
  };
}

struct AppState::Parts {
  storage::Database database;
  storage::cas::CasStore cas;
  std::shared_ptr<storage::cas::SnapshotStorage> snapshots;
  std::shared_ptr<browser::launch::BrowserLauncher> launcher;
  std::shared_ptr<const browser::guard::FingerprintScriptProvider> scripts;
  std::shared_ptr<grid::SharedAdmission> admission;
  std::shared_ptr<grid::ProcessManager> process_manager;
  std::filesystem::path data_dir;
  ClusterStores cluster;
  std::string portal_url;
};


core::Result<std::shared_ptr<AppState>, StateError> AppState::create(const std::filesystem::path& data_root) {
  const platform::AppPaths paths(data_root);
  auto database = app::open_database(paths);
  if (!database) return core::Err(StateError::of(StateError::Kind::Database, database.error().display()));

  auto cas = storage::cas::CasStore::open(paths.cas_dir(), storage::cas::snapshot_db_of(*database),
                                          storage::cas::CasSettings{});
  if (!cas) return core::Err(StateError::of(StateError::Kind::ChunkStore, cas.error().display()));
  auto snapshots = std::make_shared<storage::cas::SnapshotStore>(*cas, storage::cas::snapshot_db_of(*database));

  std::shared_ptr<browser::launch::BrowserLauncher> launcher = std::make_shared<browser::launch::ChromiumLauncher>();
  std::shared_ptr<const browser::guard::FingerprintScriptProvider> scripts =
      std::make_shared<browser::guard::ProtectionScriptProvider>();
  // The limits are read from the stored settings at every start, so a saved change applies at once.
  auto admission = std::make_shared<grid::SharedAdmission>(
      grid::AdmissionController(services::stored_admission_limits(*database), grid::proc_telemetry));
  auto process_manager = grid::ProcessManager::create(admission, snapshots, launcher, scripts);
  (void)platform::create_owner_only_dirs(paths.staging_dir());  // a failure shows at the first start
  process_manager->set_orphan_sweep_root(paths.staging_dir());

  auto cluster = load_cluster_host_keys(data_root);
  if (!cluster) return core::Err(std::move(cluster).error());

  if (auto made = platform::create_owner_only_dirs(paths.artifacts_dir()); !made)
    return core::Err(StateError::of(
        StateError::Kind::Folder,
        "Failed to create directory " + paths.artifacts_dir().string() + ": " + made.error().io.message()));

  auto portal = resolve_portal_url(env(kPortalUrlEnv.data()));
  if (portal.refused) {
    core::log::warn(kAppStateLog, "Ignoring BRINDLECREST_PORTAL_URL; using the built-in sign-in address",
                    {{"reason", *portal.refused}});
  }

  Parts parts{*database,
              std::move(*cas),
              std::move(snapshots),
              std::move(launcher),
              std::move(scripts),
              std::move(admission),
              std::move(process_manager),
              data_root,
              std::move(*cluster),
              portal.url};
  auto http = app::http::HttpClient::create();
  if (!http) return core::Err(StateError::of(StateError::Kind::HttpClient, "Failed to build API client: " + http.error().message));
  std::shared_ptr<AppState> state(new AppState(std::move(parts)));
  state->http_client_ = *http;
  state->llm_transport_ = std::make_shared<app::llm::ApiClient>(std::move(*http));
  state->light_workers = std::make_shared<services::LightWorkers>(
      services::stored_admission_limits(state->database),
      std::make_shared<app::EngineCookieStore>(std::make_shared<storage::DatabaseCookieStore>(state->database)),
      state->profile_runtime_owner_);
  state->ai_usage_ = std::make_shared<app::agent::AiUsageTracker>(state->database);
  state->agent_runtime = services::AgentRuntime::create({state->database, state->workflow_reservations_});
  state->wire_services(state);
  return state;
}

void AppState::wire_services(const std::weak_ptr<AppState>& self) {
  const platform::AppPaths paths(data_dir);
  services_.telemetry = telemetry;
  services::RecordEvent record_event = [telemetry = telemetry](const dto::TelemetryEvent& event) {
    if (telemetry) telemetry->record(event);
  };
  services_.space_reserve = std::make_shared<storage::SpaceReserve>(paths.database_path().string() + "-reserve");
  if (!services_.space_reserve->keep())
    core::log::warn(kAppStateLog, "No room to keep back for deleting profiles on a full disk; trying again later",
                    {{"path", services_.space_reserve->file().string()}});
  services::SystemServiceDeps system{.db = database, .paths = paths, .cas = cas_store_, .admission = admission};
  system.space_reserve = services_.space_reserve;
  system.running_browsers = [manager = process_manager]() -> std::uint32_t {
    return manager ? static_cast<std::uint32_t>(manager->running_count()) : 0;
  };
  system.browser_guards = [manager = process_manager]() -> grid::GuardStates {
    return manager ? manager->guard_states() : grid::GuardStates{};
  };
  system.running_light = [runtime = profile_runtime_owner_]() -> std::uint32_t {
    std::uint32_t light = 0;
    for (const auto& id : runtime->running_ids())
      if (runtime->mode_of(id) == dto::SessionMode::Light) ++light;
    return light;
  };
  system.record_event = record_event;
  services_.record_event = record_event;
  services_.system = std::make_shared<const services::SystemService>(std::move(system));
  services_.cluster = std::make_shared<const services::ClusterService>(cluster_, cluster_known_hosts_);
  services_.mcp = std::make_shared<const services::McpControl>(database, data_dir);

  services_.profiles = profile_runtime_owner_;
  services_.process_manager = process_manager;
  services_.launcher = launcher_;
  services_.stopping = shutdown_.stopping.child();
  services_.is_running = [runtime = profile_runtime_owner_](std::string_view id) { return runtime->is_running(id); };
  services_.pages = std::make_shared<const services::ProfilePages>(
      services::process_manager_pages(process_manager, profile_runtime_owner_, shutdown_.stopping.child(), database));

  services_.synchronizer = services::Synchronizer::create({
      .process_manager = process_manager,
      .stopping = shutdown_.stopping.child(),
      .keep_task =
          [self](const core::async::AbortHandle& task) {
            if (auto state = self.lock()) state->register_background_task(task);
          },
      .profiles = profile_runtime_owner_,
      .mark = services::mark_driven_in(database),
  });
  services::GateProbeSources probes{.stopping = shutdown_.stopping.child(),
                                    .profiles = profile_runtime_owner_,
                                    .recordings = macro_recordings,
                                    .macro_runs = macro_runs,
                                    .runs = run_service};
  probes.in_synchronizer = [synchronizer = services_.synchronizer](std::string_view profile_id) {
    return synchronizer->takes_part(profile_id);
  };
  probes.synchronizer_active = [synchronizer = services_.synchronizer] { return synchronizer->is_active(); };
  services_.gate = std::make_shared<const services::ActionGate>(
      safety_gate_, std::make_shared<const services::LiveGateProbes>(std::move(probes)));
  services_.begin_action = services::begin_action_of(services_.gate);

  services_.macro_sequences = std::make_shared<const services::MacroSequences>(
      services::MacroSequencesDeps{.begin_action = services_.begin_action, .recordings = macro_recordings});
  services_.macro_playback = std::make_shared<const services::MacroPlayback>(services::MacroPlaybackDeps{
      .stopping = shutdown_.stopping.child(),
      .begin_action = services_.begin_action,
      .pages = services_.pages,
      .runs = macro_runs,
      .library = macro_recordings ? macro_recordings->library() : nullptr,
      .variables = [db = database](const std::string& profile_id) {
        return services::profile_template_variables(db, profile_id);
      },
      .mark = services::mark_driven_in(database)});
  services_.macro_recording = std::make_shared<const services::MacroRecordingDeps>(services::MacroRecordingDeps{
      .stopping = shutdown_.stopping.child(),
      .begin_action = services_.begin_action,
      // The connection's frame points at the page service, which the deps keep alive meanwhile.
      .connect = [pages = services_.pages](std::string profile_id) { return pages->connect(std::move(profile_id)); },
      .emit = {},
      .mark = services::mark_driven_in(database)});
  services_.macro_batch = std::make_shared<const services::MacroBatch>(services::MacroBatchDeps{
      .profiles = profile_runtime_owner_,
      .admission = admission,
      .stopping = shutdown_.stopping.child(),
      .begin_action = services_.begin_action,
      .pages = services_.pages,
      .runs = macro_runs,
      .library = macro_recordings ? macro_recordings->library() : nullptr,
      .db = database});
  services_.surface = std::make_shared<StateSurface>(self);
  services_.proxies = std::make_shared<const services::ProxyLibrary>(
      services::ProxyLibraryDeps{.db = database,
                                 .begin_action = services_.begin_action,
                                 .http = http_client_,
                                 .record_event = record_event,
                                 .stopping = shutdown_.stopping.child()});
  services_.stop_claims = registry_claims;
  services_.runs = run_service;
  services_.reservations = workflow_reservations_;
  services_.failed_nodes = failed_nodes_owner_;
  services_.run_profiles = run_profiles_owner_;
  services_.kept_diagnoses = run_diagnoses_owner_;
  services_.auth = auth_owner_;
  services_.pending_login = pending_login_owner_;
  services_.llm_transport = llm_transport_;
  services_.ai_usage = ai_usage_;
  services_.agent_runtime = agent_runtime;
  services_.admission = admission;
  services_.macro_runs = macro_runs;
  services_.macro_recordings = macro_recordings;
  services_.light_workers = light_workers;
  services_.http_client = http_client_;
  services_.runtime_service = std::make_shared<services::ProfileRuntimeService>(services::ProfileRuntimeDeps{
      .db = database,
      .paths = paths,
      .profiles = profile_runtime_owner_,
      .process_manager = process_manager,
      .pages = services_.pages,
      .light_workers = light_workers,
      .http_client = http_client_,
      .runs = run_service,
      .stop_claims = registry_claims,
      .stopping = shutdown_.stopping.child(),
      .synchronizer = services_.synchronizer,
  });
  services_.activity = make_profile_activity(services_);
  services_.profile_service = make_profile_service(services_);
  services_.workflow_runs = make_workflow_runs(services_);
  wire_agent_services(services_);
}

void AppState::record_tray_issue(services::TrayIssue issue) { tray_->record_issue(std::move(issue)); }

void AppState::set_interface_texts(dto::TrayLabels labels, std::optional<std::string> language) {
  tray_->set_labels(std::move(labels));
  if (language) set_interface_language(std::move(*language));
}

AppState::AppState(Parts parts)
    : database(parts.database),
      snapshot_storage_(std::move(parts.snapshots)),
      launcher_(std::move(parts.launcher)),
      fingerprint_scripts_(std::move(parts.scripts)),
      admission(std::move(parts.admission)),
      process_manager(std::move(parts.process_manager)),
      cas_store_(std::move(parts.cas)),
      data_dir(std::move(parts.data_dir)),
      cluster_known_hosts_(std::move(parts.cluster.known_hosts)),
      cluster_(std::move(parts.cluster.cluster)),
      cluster_keys_(std::move(parts.cluster.keys)),
      run_database_(parts.database),
      run_service(std::make_shared<app::RunService>(run_database_, platform::AppPaths(data_dir).artifacts_dir())),
      profile_provisioner_(parts.database, platform::AppPaths(data_dir).persistent_profiles_dir()),
      auth_owner_(std::make_shared<auth::AuthService>(
          std::move(parts.portal_url),
          std::make_shared<auth::CredentialStore>(data_dir / "credentials", std::make_shared<app::MachineSecretCodec>()),
          std::make_shared<auth::AuthApiClient>())),
      telemetry(telemetry::Telemetry::create(database, data_dir)),
      macro_recordings(std::make_shared<services::MacroRecordings>(platform::AppPaths(data_dir).macros_dir(),
                                                                   std::make_shared<app::MachineSecretCodec>(),
                                                                   profile_runtime_owner_)),
      services_{.paths = platform::AppPaths(data_dir), .db = database} {}

AppState::~AppState() {
  clear_pending_login();
  abort_background_work();
  cancel_all_macro_executions();
  release_live_records();
}

void AppState::register_background_task(const core::async::AbortHandle& task) {
  std::lock_guard lock(background_mu_);
  std::erase_if(background_tasks_, [](const core::async::AbortHandle& h) { return h.is_finished(); });
  if (!task.is_finished()) background_tasks_.push_back(task);
}

std::size_t AppState::background_task_count() const {
  std::lock_guard lock(background_mu_);
  return background_tasks_.size();
}

bool AppState::is_profile_running(std::string_view profile_id) const {
  return profile_runtime.is_running(profile_id);
}

void AppState::set_interface_language(std::string code) {
  std::lock_guard lock(language_mu_);
  interface_language_ = std::move(code);
}

std::string AppState::interface_language() const {
  std::lock_guard lock(language_mu_);
  return interface_language_;
}

std::optional<dto::RunDiagnosisDto> AppState::cached_run_diagnosis(std::string_view run_id) const {
  return run_diagnoses_owner_->get(run_id);
}

void AppState::clear_pending_login() { auth.cancel_pending_login(pending_login); }

void AppState::abort_background_work() {
  std::lock_guard lock(background_mu_);
  std::vector<core::async::AbortHandle> tasks;
  tasks.swap(background_tasks_);
  for (const auto& t : tasks) t.abort();
  profile_runtime.abort_all_tasks();
  if (services_.synchronizer) services_.synchronizer->abort_now();
}

void AppState::end_synchronizer_session() {
  if (services_.synchronizer) services_.synchronizer->forget_members();
}

void AppState::cancel_all_macro_executions() { macro_runs->stop_all(); }

void AppState::release_live_records() {
  profile_runtime.end_all_connections();
  macro_runs->stop_all();
  end_synchronizer_session();
  if (cluster_) cluster_->clear();
  // The recordings live in the sessions: ended before the records go.
  if (macro_recordings) macro_recordings->abort_all();
  profile_runtime.clear();
}

}  // namespace brindlecrest::desktop
