#pragma once

// What the desktop's state tests share: an application handle that keeps every emitted event as
// "name payload" (the typed events mounted as the real shell mounts them), and a fixture with a
// fresh state on a temporary data folder.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "browser/launch/identity.hpp"
#include "core/async/runtime.hpp"
#include "desktop/shell/application.hpp"
#include "desktop/state/app_state.hpp"
#include "desktop/tray/tray_runtime.hpp"
#include "storage/profile_repo.hpp"
#include "storage/settings_repo.hpp"
#include "support/chromium.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::desktop::testing {

class RecordingApp : public Application {
 public:
  RecordingApp() {
    auto events = ipc::collect_events(ipc::typed_events());
    EXPECT_TRUE(events);
    if (events) registry_.mount(*events);
  }
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mu_);
    events_.push_back(std::string(event) + " " + payload);
  }
  void request_exit(int code) override {
    std::lock_guard lock(mu_);
    exits_.push_back(code);
  }
  ipc::EventRegistry& event_registry() override { return registry_; }
  std::vector<std::string> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<int> exits() {
    std::lock_guard lock(mu_);
    return exits_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> events_;
  std::vector<int> exits_;
  ipc::EventRegistry registry_;
};

// The tray's deps over the state, as the start-up builds them.
inline tray::TrayDeps tray_deps_of(const std::shared_ptr<AppState>& state) {
  return tray::TrayDeps::from(state->services(), state->tray_state(), background_task_registrar(state));
}

// The machine is shared: admission limits that let every start through.
inline bool admit_every_start(AppState& state) {
  storage::SettingsRepository repo(state.services().db);
  auto settings = repo.load_app_settings();
  if (!settings) return false;
  settings->min_available_ram_mb = 0;
  settings->max_cpu_percent = 101.0f;
  return static_cast<bool>(repo.save_app_settings(*settings));
}

// Saves a profile `id` and starts its browser headless through the process manager, as the
// launch path does (with a fingerprint identity from `seed`). The failure's text, or nothing.
inline std::optional<std::string> launch_headless_profile(core::async::Runtime& runtime, AppState& state,
                                                          const std::string& id, const std::filesystem::path& staging,
                                                          std::uint64_t seed) {
  storage::ProfileRecord profile;
  profile.id = id;
  profile.name = id;
  if (!storage::ProfileRepository(state.services().db).save_profile(profile)) return "the profile was not saved";
  grid::LaunchSettings launch;
  launch.profile_id = id;
  launch.staging_root = staging;
  launch.fingerprint = browser::launch::generate_fingerprint(seed, "Windows", 120);
  launch.executable_path = brindlecrest::testing::chromium_binary();
  launch.headless = true;
  launch.extra_args = {"--disable-background-networking", "--disable-component-update"};
  auto port = runtime.block_on(state.services().process_manager->launch_profile(std::move(launch)));
  if (!port) return port.error().display();
  if (!*port) return (*port).error().display();
  return std::nullopt;
}

class StateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = AppState::create(dir.path());
    ASSERT_TRUE(created) << created.error();
    state = *created;
  }

  brindlecrest::testing::TempDir dir;
  std::shared_ptr<AppState> state;
  std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
  core::async::Runtime runtime{{.worker_threads = 2, .blocking_threads = 2}};
};

}  // namespace brindlecrest::desktop::testing
