#pragma once

// Decides whether a sensitive, stateful or long-running action may start now, given what the
// application is already doing, and records the gated actions in progress.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "desktop/dto/safety_records.hpp"

namespace brindlecrest::desktop::services {

// The live state a decision reads; LiveGateProbes answers these from the running services.
class GateProbes {
 public:
  virtual ~GateProbes() = default;
  virtual bool shutting_down() const = 0;
  virtual bool is_starting(std::string_view profile_id) const = 0;
  virtual bool is_running(std::string_view profile_id) const = 0;
  virtual bool is_recording(std::string_view profile_id) const = 0;
  virtual bool is_macro_playing_on_profile(std::string_view profile_id) const = 0;
  virtual bool is_sequence_executing(std::string_view sequence_id) const = 0;
  // The profile stored with a loaded macro sequence, when it has a non-empty one.
  virtual std::optional<std::string> stored_macro_profile(std::string_view sequence_id) const = 0;
  virtual bool has_active_run_on_profile(std::string_view profile_id) const = 0;
  virtual bool is_workflow_running(std::string_view workflow_id) const = 0;
  virtual bool is_profile_in_synchronizer(std::string_view profile_id) const = 0;
  virtual bool is_synchronizer_active() const = 0;
};

class SafetyGate;

// The permit of an allowed action. Releasing it, or dropping it unreleased, takes its
// identifiers out of the gate, but only the entries this permit recorded: a later action that
// recorded the same identifier keeps its own.
class ActionGuard {
 public:
  ActionGuard(ActionGuard&& other) noexcept;
  ActionGuard& operator=(ActionGuard&& other) noexcept;
  ActionGuard(const ActionGuard&) = delete;
  ActionGuard& operator=(const ActionGuard&) = delete;
  ~ActionGuard();

  void release();
  const dto::ActionTarget& target() const { return target_; }

 private:
  friend class SafetyGate;
  ActionGuard(std::shared_ptr<SafetyGate> gate, dto::ActionTarget target, std::uint64_t owner)
      : gate_(std::move(gate)), target_(std::move(target)), owner_(owner) {}

  std::shared_ptr<SafetyGate> gate_;
  dto::ActionTarget target_;
  std::uint64_t owner_ = 0;
  bool released_ = false;
};

class SafetyGate : public std::enable_shared_from_this<SafetyGate> {
 public:
  static std::shared_ptr<SafetyGate> create() { return std::shared_ptr<SafetyGate>(new SafetyGate()); }

  // Changes nothing; the answer is a snapshot that a later begin_action may contradict.
  dto::GateDecision evaluate(const GateProbes& probes, dto::GatedAction action,
                             const std::optional<dto::ActionTarget>& target) const;

  // Decides and, when allowed, records the target's identifiers, atomically with respect to
  // other begin_action calls. A refusal answers the decision.
  core::Result<ActionGuard, dto::GateRefusal> begin_action(const GateProbes& probes, dto::GatedAction action,
                                                           const std::optional<dto::ActionTarget>& target);

  bool profile_in_flight(std::string_view id) const { return has(profiles_, id); }
  bool sequence_in_flight(std::string_view id) const { return has(sequences_, id); }
  bool workflow_in_flight(std::string_view id) const { return has(workflows_, id); }

 private:
  friend class ActionGuard;
  struct InFlight {
    dto::GatedAction action;
    std::chrono::steady_clock::time_point since;
    std::uint64_t owner;
  };
  // Every live permit that recorded an identifier keeps its own entry; the identifier is in
  // flight while any of them is held.
  using Map = std::map<std::string, std::vector<InFlight>, std::less<>>;

  SafetyGate() = default;
  bool has(const Map& map, std::string_view id) const;
  void release(const dto::ActionTarget& target, std::uint64_t owner);

  std::mutex lock_;             // serialises begin_action
  mutable std::mutex maps_mu_;  // the three maps, for every reader and writer
  Map profiles_;
  Map sequences_;
  Map workflows_;
  std::uint64_t next_owner_ = 1;  // under lock_
};

// The one gate with the live work it reads, as commands and services ask it.
class ActionGate {
 public:
  ActionGate(std::shared_ptr<SafetyGate> gate, std::shared_ptr<const GateProbes> probes)
      : gate_(std::move(gate)), probes_(std::move(probes)) {}

  dto::GateDecision evaluate(dto::GatedAction action, const std::optional<dto::ActionTarget>& target) const {
    return gate_->evaluate(*probes_, action, target);
  }
  core::Result<ActionGuard, dto::GateRefusal> begin_action(dto::GatedAction action,
                                                           const std::optional<dto::ActionTarget>& target) const {
    return gate_->begin_action(*probes_, action, target);
  }
  const GateProbes& probes() const { return *probes_; }

 private:
  std::shared_ptr<SafetyGate> gate_;
  std::shared_ptr<const GateProbes> probes_;
};

}  // namespace brindlecrest::desktop::services
