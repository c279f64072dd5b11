#pragma once

// The question the commands ask before a risky action: may it run now, given what the
// application is already doing? An allowed action holds a permit until its work is over.

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "core/result.hpp"
#include "desktop/dto/safety_records.hpp"

namespace brindlecrest::desktop::services {

// Held while a gated action runs; releasing it (or dropping it) ends the action's record.
class ActionPermit {
 public:
  ActionPermit() = default;
  explicit ActionPermit(std::function<void()> release) : release_(std::move(release)) {}
  ActionPermit(ActionPermit&& other) noexcept : release_(std::exchange(other.release_, nullptr)) {}
  ActionPermit& operator=(ActionPermit&& other) noexcept {
    if (this != &other) {
      release();
      release_ = std::exchange(other.release_, nullptr);
    }
    return *this;
  }
  ActionPermit(const ActionPermit&) = delete;
  ActionPermit& operator=(const ActionPermit&) = delete;
  ~ActionPermit() { release(); }

  void release() {
    if (auto r = std::exchange(release_, nullptr)) r();
  }

 private:
  std::function<void()> release_;
};

class SafetyGate {
 public:
  virtual ~SafetyGate() = default;
  // The decision for the action now; records nothing.
  virtual dto::GateDecision evaluate(dto::GatedAction action, const std::optional<dto::ActionTarget>& target) const = 0;
  // Decides and, when allowed, records the action until the permit goes; a refusal is its
  // message for people.
  virtual core::Result<ActionPermit, std::string> begin_action(dto::GatedAction action,
                                                               const std::optional<dto::ActionTarget>& target) = 0;
};

// Until the application's gate with its view of recorders, runs and the synchronizer is built:
// every action is allowed except while the application shuts down.
class ShutdownOnlyGate final : public SafetyGate {
 public:
  explicit ShutdownOnlyGate(std::function<bool()> shutting_down) : shutting_down_(std::move(shutting_down)) {}
  dto::GateDecision evaluate(dto::GatedAction action, const std::optional<dto::ActionTarget>& target) const override;
  core::Result<ActionPermit, std::string> begin_action(dto::GatedAction action,
                                                       const std::optional<dto::ActionTarget>& target) override;

 private:
  std::function<bool()> shutting_down_;
};

}  // namespace brindlecrest::desktop::services
