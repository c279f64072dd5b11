// A start stopped while the process manager brings the real browser up: the start answers that it
// was cancelled, and neither its browser nor its session nor its staging folder is left. A
// browser that ends by itself is released as its process ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <signal.h>

#include "browser/launch/identity.hpp"
#include "desktop/commands/runtime_commands.hpp"
#include "desktop/events/profile_status.hpp"
#include "platform/app_paths.hpp"
#include "state_fixture.hpp"
#include "support/eventually.hpp"

namespace brindlecrest::desktop::services {
namespace {

namespace fs = std::filesystem;

// Processes whose command line names `needle`, read once from /proc.
int processes_naming(const std::string& needle) {
  int n = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (cmdline.find(needle) != std::string::npos) ++n;
  }
  return n;
}

TEST(RuntimeLaunchChromium, AStartStoppedMidLaunchLeavesNoBrowserAndNoSession) {
  auto chrome = brindlecrest::testing::chromium_binary();
  if (!chrome) GTEST_SKIP() << "no Chromium on this machine";
  ::setenv("BRINDLECREST_CHROME_BIN", chrome->c_str(), 1);
  brindlecrest::testing::TempDir dir;
  auto created = AppState::create(dir.path());
  ASSERT_TRUE(created) << created.error();
  auto state = *created;
  core::async::Runtime runtime({.worker_threads = 4, .blocking_threads = 8});
  ASSERT_TRUE(testing::admit_every_start(*state));

  storage::ProfileRecord profile;
  profile.id = "p1";
  profile.name = "p1";
  profile.fingerprint = browser::launch::generate_fingerprint(0x5eed'0041'0001ULL, "Windows", 120);
  ASSERT_TRUE(storage::ProfileRepository(state->services().db).save_profile(profile));
  const fs::path staging = platform::AppPaths(state->services().paths.root()).staging_dir() / "p1";

  testing::RecordingApp app;
  auto start = runtime.spawn(state->services().runtime_service->start(&app, {"p1", dto::SessionMode::Chrome, std::nullopt}));
  // The stop comes once the launch has laid out the browser's folder: from there on the process
  // manager holds the start's token.
  for (int i = 0; i < 2000 && !fs::exists(staging); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(fs::exists(staging)) << "the launch never reached the process manager";
  ASSERT_TRUE(state->services().profiles->is_starting("p1"));
  auto stopped = runtime.block_on(state->services().runtime_service->stop(&app, "p1"));
  ASSERT_TRUE(stopped);

  auto started = start.join_blocking();
  ASSERT_TRUE(started);
  ASSERT_FALSE(*started) << "the start went through before the stop";
  EXPECT_EQ(started->error().display(), kLaunchCancelledText);
  EXPECT_FALSE(state->services().profiles->is_starting("p1"));
  EXPECT_FALSE(state->services().profiles->is_running("p1"));
  EXPECT_FALSE(state->services().process_manager->is_running("p1"));
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_EQ(processes_naming(staging.string()), 0);
  for (const auto& event : app.events()) EXPECT_EQ(event.find("\"RUNNING\""), std::string::npos) << event;
  runtime.shutdown();
}

using ProfileExitChromium = testing::StateTest;

TEST_F(ProfileExitChromium, ABrowserKilledOutsideIsReleasedAsItExitsNotAtTheNextTick) {
  BC_REQUIRE_CHROMIUM();
  ASSERT_TRUE(testing::admit_every_start(*state));
  auto failed = testing::launch_headless_profile(runtime, *state, "p1", dir.path() / "staging", 0x5eed'0041'0002ULL);
  ASSERT_FALSE(failed) << *failed;
  const auto pid = state->services().process_manager->pid_of("p1");
  ASSERT_TRUE(pid);
  // The tick comes at once and then not for an hour: only the exit itself can bring the release.
  auto forward = runtime.spawn(events::forward_profile_status(events::ProfileStatusDeps::from(state->services()), app, std::chrono::hours(1)));
  // A network-wait change forwarded shows the forwarder past its first tick and listening.
  ASSERT_TRUE(brindlecrest::testing::eventually([&] {
    state->services().process_manager->set_network_wait("probe", grid::NetworkWait::ControlLost);
    state->services().process_manager->set_network_wait("probe", std::nullopt);
    for (const auto& e : app->events())
      if (e.starts_with("profile:network-wait-changed")) return true;
    return false;
  }));
  ASSERT_EQ(::kill(static_cast<pid_t>(*pid), SIGKILL), 0);
  const std::string exited = R"(profile:status-changed {"profile_id":"p1","status":"IDLE","reason":"browser_exited"})";
  ASSERT_TRUE(brindlecrest::testing::eventually([&] {
    const auto events = app->events();
    return std::find(events.begin(), events.end(), exited) != events.end();
  })) << "the exit was not told before the next tick";
  EXPECT_FALSE(state->services().process_manager->is_running("p1"));
  EXPECT_FALSE(state->services().process_manager->pid_of("p1"));
  forward.abort();
  (void)forward.join_blocking();
}

}  // namespace
}  // namespace brindlecrest::desktop::services
