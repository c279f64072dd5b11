#include "grid_support.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "storage/cas/database_source.hpp"
#include "storage/profile_repo.hpp"

namespace fs = std::filesystem;

namespace brindlecrest::grid::testing {

TelemetryFactory fake_telemetry(std::shared_ptr<FakeTelemetry::State> state) {
  return [state]() -> core::Result<std::unique_ptr<SystemTelemetry>, SystemInfoError> {
    return std::unique_ptr<SystemTelemetry>(std::make_unique<FakeTelemetry>(state));
  };
}

core::Result<LaunchedBrowser, browser::BrowserError> ShellLauncher::launch(
    browser::launch::BrowserLaunchSettings settings) {
  if (on_launch) on_launch();
  ++launches;
  cv_.notify_all();
  if (hold) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return released_; });
  }
  if (fail) return core::Err(*fail);
  std::error_code ec;
  fs::create_directories(settings.user_data_dir, ec);
  platform::SpawnOptions spawn;
  spawn.program = "/bin/sh";
  spawn.args = {"-c", script};
  spawn.working_dir = settings.user_data_dir;
  auto child = platform::ChildProcess::spawn(spawn);
  if (!child) return core::Err(browser::BrowserError::io(child.error().display()));
  return LaunchedBrowser{browser::launch::BrowserProcess(std::move(*child)), settings.profile_id,
                         settings.user_data_dir, std::nullopt, settings.debug_port};
}

void ShellLauncher::release() {
  std::lock_guard lock(mu_);
  released_ = true;
  cv_.notify_all();
}

void ShellLauncher::wait_started(int n) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, std::chrono::seconds(30), [&] { return launches.load() >= n; });
}

storage::Result<SnapshotRecord> SwitchableSnapshots::create_snapshot(const std::string& profile_id, const fs::path& dir,
                                                                     const std::string& note,
                                                                     const core::async::CancellationToken& cancel,
                                                                     const storage::cas::SnapshotOptions& options) {
  ++creates;
  struct Ended {
    std::atomic<int>& n;
    ~Ended() { ++n; }
  } ended{creates_ended};
  if (on_create) on_create(dir);
  if (fail_create) return core::Err(storage::StorageError::io("No space left on device (os error 28)"));
  return real_->create_snapshot(profile_id, dir, note, cancel, options);
}

storage::Database open_db(const fs::path& dir) {
  auto db = storage::Database::for_file(dir / "brindlecrest.db");
  if (auto r = db.init_schema(); !r) throw std::runtime_error(r.error().display());
  return db;
}

std::shared_ptr<SnapshotStorage> open_store(const fs::path& dir, const storage::Database& db) {
  auto sdb = storage::cas::snapshot_db_of(db);
  auto cas = storage::cas::CasStore::open(dir / "cas", sdb);
  if (!cas) throw std::runtime_error(cas.error().display());
  return std::make_shared<storage::cas::SnapshotStore>(std::move(*cas), sdb);
}

GridFixture::GridFixture()
    : db(open_db(tmp.path())), snapshots(std::make_shared<SwitchableSnapshots>(open_store(tmp.path(), db))) {
  rebuild(fast_options());
}

GridFixture::~GridFixture() {
  manager.reset();
  runtime.shutdown();
}

ProcessManagerOptions GridFixture::fast_options() const {
  ProcessManagerOptions o;
  o.close_settle = std::chrono::milliseconds(1);
  o.removal_pause_unit = std::chrono::milliseconds(1);
  o.early_exit_watch = std::chrono::milliseconds(50);
  o.cpu_recheck_pause = std::chrono::milliseconds(1);
  return o;
}

void GridFixture::rebuild(ProcessManagerOptions options) {
  manager.reset();
  admission = std::make_shared<SharedAdmission>(AdmissionController(
      [this] {
        if (on_admission) on_admission();
        return limits;
      },
      fake_telemetry(telemetry), {}, std::string("test-host")));
  manager = ProcessManager::create(admission, snapshots, launcher, nullptr, std::move(options));
}

void GridFixture::add_profile(const std::string& id) {
  storage::ProfileRecord p;
  p.id = id;
  p.name = "Profile " + id;
  if (auto r = storage::ProfileRepository(db).save_profile(p); !r) throw std::runtime_error(r.error().display());
}

LaunchSettings GridFixture::settings(const std::string& id) const {
  LaunchSettings s;
  s.profile_id = id;
  s.staging_root = staging_root();
  return s;
}

void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool process_alive(std::uint32_t pid) {
  // A zombie still answers kill(0): read its state instead.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

}  // namespace brindlecrest::grid::testing
