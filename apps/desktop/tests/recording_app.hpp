#pragma once

// An application handle that keeps every emitted event as "name payload", with the typed events
// mounted as the real shell mounts them.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "desktop/shell/application.hpp"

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

}  // namespace brindlecrest::desktop::testing
