#pragma once

// A process manager over real parts (a SQLite file, the chunk store, real child processes)
// whose launcher starts a small shell process in place of a browser.

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/async/runtime.hpp"
#include "grid/process_manager.hpp"
#include "storage/cas/cas_store.hpp"
#include "storage/cas/snapshot_store.hpp"
#include "storage/database.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::grid::testing {

// Memory and processor readings set by the test.
class FakeTelemetry final : public SystemTelemetry {
 public:
  struct State {
    std::uint64_t available_mb = 8192;
    std::uint64_t total_mb = 16384;
    std::vector<float> cpu = {5.0f};  // one reading per refresh; the last repeats
    std::size_t cpu_reads = 0;
    std::size_t memory_reads = 0;
  };
  explicit FakeTelemetry(std::shared_ptr<State> s) : s_(std::move(s)) {}
  void refresh_memory() override { ++s_->memory_reads; }
  void refresh_cpu() override {
    cpu_ = s_->cpu[std::min(s_->cpu_reads, s_->cpu.size() - 1)];
    ++s_->cpu_reads;
  }
  std::uint64_t available_memory_bytes() const override { return s_->available_mb << 20; }
  std::uint64_t total_memory_bytes() const override { return s_->total_mb << 20; }
  float cpu_usage_percent() const override { return cpu_; }

 private:
  std::shared_ptr<State> s_;
  float cpu_ = 0;
};

TelemetryFactory fake_telemetry(std::shared_ptr<FakeTelemetry::State> state);

// Starts `/bin/sh -c <script>` (with a helper process of its own) in the user-data folder.
class ShellLauncher final : public browser::launch::BrowserLauncher {
 public:
  std::string script = "sleep 600 & echo $! > helper.pid; wait";
  std::atomic<int> launches{0};
  // While set, launch() waits until release() is called.
  bool hold = false;
  std::optional<browser::BrowserError> fail;
  // Called at the start of every launch, on the launching thread.
  std::function<void()> on_launch;

  core::Result<LaunchedBrowser, browser::BrowserError> launch(browser::launch::BrowserLaunchSettings settings) override;
  std::optional<std::filesystem::path> resolve_executable() override { return "/bin/sh"; }
  bool supports_fingerprint_guard() override { return false; }
  bool needs_debug_port() override { return false; }

  void release();
  // Blocks until `n` launches have started.
  void wait_started(int n);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
};

// The real snapshot store, with failures the test can switch on.
class SwitchableSnapshots final : public SnapshotStorage {
 public:
  explicit SwitchableSnapshots(std::shared_ptr<SnapshotStorage> real) : real_(std::move(real)) {}
  std::atomic<bool> fail_create{false};
  std::atomic<int> creates{0};
  std::atomic<int> creates_ended{0};
  // Called inside create_snapshot before the real one runs.
  std::function<void(const std::filesystem::path&)> on_create;

  storage::Result<SnapshotRecord> create_snapshot(const std::string& profile_id, const std::filesystem::path& dir,
                                                  const std::string& note, const core::async::CancellationToken& cancel,
                                                  const storage::cas::SnapshotOptions& options) override;
  storage::Result<void> restore_snapshot(const std::string& profile_id, const std::filesystem::path& target,
                                         const core::async::CancellationToken& cancel) override {
    return real_->restore_snapshot(profile_id, target, cancel);
  }
  storage::Result<storage::cas::StorageManifest> load_active_manifest(const std::string& profile_id) override {
    return real_->load_active_manifest(profile_id);
  }

 private:
  std::shared_ptr<SnapshotStorage> real_;
};

struct GridFixture {
  GridFixture();
  ~GridFixture();

  brindlecrest::testing::TempDir tmp;
  core::async::Runtime runtime{core::async::RuntimeOptions{2, 4, "grid-test"}};
  storage::Database db;
  std::shared_ptr<SwitchableSnapshots> snapshots;
  std::shared_ptr<ShellLauncher> launcher = std::make_shared<ShellLauncher>();
  std::shared_ptr<FakeTelemetry::State> telemetry = std::make_shared<FakeTelemetry::State>();
  AdmissionLimits limits;
  // Called whenever admission reads its limits, the first step after the launch gate.
  std::function<void()> on_admission;
  std::shared_ptr<SharedAdmission> admission;
  std::shared_ptr<ProcessManager> manager;

  std::filesystem::path staging_root() const { return tmp / "staging"; }
  std::filesystem::path staging(const std::string& id) const { return staging_root() / id; }
  void add_profile(const std::string& id);
  LaunchSettings settings(const std::string& id) const;
  ProcessManagerOptions fast_options() const;
  void rebuild(ProcessManagerOptions options);

  template <class T>
  T run(boost::asio::awaitable<T> op) {
    auto r = runtime.block_on(std::move(op));
    if (!r) throw std::runtime_error("task failed: " + r.error().display());
    return std::move(r).value();
  }
  void run(boost::asio::awaitable<void> op) {
    auto r = runtime.block_on(std::move(op));
    if (!r) throw std::runtime_error("task failed: " + r.error().display());
  }
};

// The application's database (schema included) and snapshot store in `dir`.
storage::Database open_db(const std::filesystem::path& dir);
std::shared_ptr<SnapshotStorage> open_store(const std::filesystem::path& dir, const storage::Database& db);

void write_text(const std::filesystem::path& p, const std::string& text);
std::string read_text(const std::filesystem::path& p);
bool process_alive(std::uint32_t pid);

}  // namespace brindlecrest::grid::testing
