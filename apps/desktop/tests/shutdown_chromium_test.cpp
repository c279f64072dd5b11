#include <gtest/gtest.h>

#include <signal.h>

#include "browser/launch/identity.hpp"
#include "core/async/runtime.hpp"
#include "desktop/events/shutdown.hpp"
#include "desktop/state/app_state.hpp"
#include "storage/profile_repo.hpp"
#include "storage/settings_repo.hpp"
#include "support/chromium.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::desktop::events {
namespace {

// The application's end with two browsers running: both are closed and saved as snapshots.
TEST(GracefulShutdownChromium, ClosesAndSavesEveryRunningProfile) {
  auto chrome = brindlecrest::testing::chromium_binary();
  if (!chrome) GTEST_SKIP() << "no Chromium on this machine";
  brindlecrest::testing::TempDir dir;
  auto created = AppState::create(dir.path());
  ASSERT_TRUE(created) << created.error();
  auto state = *created;
  core::async::Runtime runtime({.worker_threads = 4, .blocking_threads = 8});

  // The machine is shared: these limits let every start through.
  auto settings = storage::SettingsRepository(state->database).load_app_settings();
  ASSERT_TRUE(settings);
  settings->min_available_ram_mb = 0;
  settings->max_cpu_percent = 101.0f;
  ASSERT_TRUE(storage::SettingsRepository(state->database).save_app_settings(*settings));

  std::vector<std::uint32_t> pids;
  for (const std::string id : {"p1", "p2"}) {
    storage::ProfileRecord profile;
    profile.id = id;
    profile.name = id;
    ASSERT_TRUE(storage::ProfileRepository(state->database).save_profile(profile));
    grid::LaunchSettings launch;
    launch.profile_id = id;
    launch.staging_root = dir / "staging";
    launch.fingerprint = browser::launch::generate_fingerprint(0x5eed'0026'0001ULL, "Windows", 120);
    launch.executable_path = chrome;
    launch.headless = true;
    launch.extra_args = {"--disable-background-networking", "--disable-component-update"};
    auto port = runtime.block_on(state->process_manager->launch_profile(std::move(launch)));
    ASSERT_TRUE(port && *port) << (port ? (*port).error().display() : port.error().display());
    pids.push_back(*state->process_manager->pid_of(id));
    EXPECT_FALSE(state->snapshot_storage->load_active_manifest(id)) << "a fresh profile has no snapshot yet";
  }

  ASSERT_TRUE(runtime.block_on(graceful_shutdown(state)));
  EXPECT_TRUE(state->shutdown_complete);
  EXPECT_EQ(state->process_manager->running_count(), 0u);
  for (const std::string id : {"p1", "p2"}) {
    EXPECT_TRUE(state->snapshot_storage->load_active_manifest(id)) << id;
    EXPECT_FALSE(std::filesystem::exists(dir / "staging" / id)) << id;
  }
  for (auto pid : pids) EXPECT_NE(::kill(static_cast<pid_t>(pid), 0), 0) << pid;
}

}  // namespace
}  // namespace brindlecrest::desktop::events
