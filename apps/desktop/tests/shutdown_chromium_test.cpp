#include <gtest/gtest.h>

#include <signal.h>

#include "core/async/runtime.hpp"
#include "desktop/events/shutdown.hpp"
#include "desktop/state/app_state.hpp"
#include "state_fixture.hpp"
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

  ASSERT_TRUE(testing::admit_every_start(*state));

  std::vector<std::uint32_t> pids;
  for (const std::string id : {"p1", "p2"}) {
    auto failed = testing::launch_headless_profile(runtime, *state, id, dir / "staging", 0x5eed'0026'0001ULL);
    ASSERT_FALSE(failed) << *failed;
    pids.push_back(*state->services().process_manager->pid_of(id));
    EXPECT_FALSE(state->snapshots()->load_active_manifest(id)) << "a fresh profile has no snapshot yet";
  }

  ASSERT_TRUE(runtime.block_on(graceful_shutdown(state)));
  EXPECT_TRUE(state->shutdown().complete);
  EXPECT_EQ(state->services().process_manager->running_count(), 0u);
  for (const std::string id : {"p1", "p2"}) {
    EXPECT_TRUE(state->snapshots()->load_active_manifest(id)) << id;
    EXPECT_FALSE(std::filesystem::exists(dir / "staging" / id)) << id;
  }
  for (auto pid : pids) EXPECT_NE(::kill(static_cast<pid_t>(pid), 0), 0) << pid;
}

}  // namespace
}  // namespace brindlecrest::desktop::events
