#pragma once

// What the desktop's state tests share: an application handle that keeps every emitted event as
// "name payload" (the typed events mounted as the real shell mounts them), and a fixture with a
// fresh state on a temporary data folder.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/async/runtime.hpp"
#include "desktop/shell/application.hpp"
#include "desktop/state/app_state.hpp"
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
