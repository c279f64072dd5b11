#include "desktop/services/system/safety_gate.hpp"

#include <vector>

#include "core/text.hpp"
#include "desktop/errors/texts.hpp"

namespace brindlecrest::desktop::services {

namespace {

using dto::GateDecision;
using dto::GatedAction;
using Code = dto::GateReasonCode;

// The sentence of one test: the text before the identifier and the text after it.
struct Words {
  std::string_view before;
  std::string_view after;
};

GateDecision deny(Code code, Words w, std::string_view id) {
  return GateDecision::deny(code, std::string(w.before) + std::string(id) + std::string(w.after));
}

// The per-profile tests in their usual order; a missing sentence skips its test.
struct ProfileWords {
  std::optional<Words> busy, starting, recording, playing, workflow, sync;
};

std::optional<GateDecision> profile_tests(const SafetyGate& gate, const GateProbes& p, std::string_view id,
                                          const ProfileWords& w) {
  if (w.busy && gate.profile_in_flight(id)) return deny(Code::ProfileBusy, *w.busy, id);
  if (w.starting && p.is_starting(id)) return deny(Code::ProfileStarting, *w.starting, id);
  if (w.recording && p.is_recording(id)) return deny(Code::RecordingActive, *w.recording, id);
  if (w.playing && p.is_macro_playing_on_profile(id)) return deny(Code::PlaybackActive, *w.playing, id);
  if (w.workflow && p.has_active_run_on_profile(id)) return deny(Code::WorkflowActive, *w.workflow, id);
  if (w.sync && p.is_profile_in_synchronizer(id)) return deny(Code::SyncActive, *w.sync, id);
  return std::nullopt;
}

GateDecision single_profile(const SafetyGate& gate, const GateProbes& p, const std::optional<std::string>& id,
                            std::string_view missing, const ProfileWords& w) {
  if (!id) return GateDecision::deny(Code::MissingTarget, std::string(missing));
  return profile_tests(gate, p, *id, w).value_or(GateDecision::allow());
}

// `first` (when given), then every entry of `rest`; the first refusal answers.
GateDecision each_profile(const SafetyGate& gate, const GateProbes& p, const std::optional<std::string>& first,
                          const std::optional<std::vector<std::string>>& rest, const ProfileWords& w) {
  if (first) {
    if (auto d = profile_tests(gate, p, *first, w)) return *d;
  }
  if (rest) {
    for (const auto& id : *rest) {
      if (auto d = profile_tests(gate, p, id, w)) return *d;
    }
  }
  return GateDecision::allow();
}

constexpr Words kBusy{"Profile '", "' is currently initiating another operation"};

const ProfileWords kStartRecording{
    kBusy,
    Words{"Profile '", "' is currently starting; wait until browser is ready"},
    Words{"Macro recording is already active on profile '", "'"},
    Words{"Cannot record while macro playback is active on profile '", "'"},
    Words{"Cannot record while a workflow is running on profile '", "'"},
    Words{"Cannot record while profile '", "' is participating in Synchronizer"},
};
const ProfileWords kStartPlayback{
    kBusy,
    Words{"Profile '", "' is currently starting"},
    Words{"Cannot run macro playback while recording is active on profile '", "'"},
    Words{"Profile '", errors::kAlreadyExecutingMacro},
    Words{"Cannot run macro playback while a workflow is running on profile '", "'"},
    Words{"Cannot run macro playback while profile '", "' is in Synchronizer"},
};
const ProfileWords kExecuteStep{
    kBusy,
    Words{"Profile '", "' is currently starting"},
    Words{"Cannot execute step while recording on profile '", "'"},
    Words{"Cannot execute single step while sequence playback is in progress on profile '", "'"},
    Words{"Cannot execute step while workflow is running on profile '", "'"},
    Words{"Cannot execute step while profile '", "' is in Synchronizer"},
};
const ProfileWords kEditMacro{
    Words{"Cannot modify or delete macro: profile '", "' is initiating another operation"},
    Words{"Cannot modify or delete macro: profile '", "' is currently starting"},
    Words{"Cannot modify or delete macro while recording on profile '", "'"},
    Words{"Cannot modify or delete macro while profile '", "' is executing a macro"},
    Words{"Cannot modify or delete macro while workflow is running on profile '", "'"},
    Words{"Cannot modify or delete macro while profile '", "' is in Synchronizer"},
};
// Workflow-on-profile comes before starting for StartWorkflow; it is tested apart.
const ProfileWords kStartWorkflowRest{
    std::nullopt,
    Words{"Profile '", "' is starting; wait until browser is ready"},
    Words{"Cannot start workflow while recording on profile '", "'"},
    Words{"Cannot start workflow while macro playback is active on profile '", "'"},
    std::nullopt,
    Words{"Cannot start workflow while profile '", "' is in Synchronizer"},
};
const ProfileWords kDeleteProfile{
    Words{"Cannot delete profile '", "': profile is busy initiating another operation"},
    Words{"Cannot delete profile '", "': profile is currently starting"},
    Words{"Cannot delete profile '", "': recording is currently active"},
    Words{"Cannot delete profile '", "': macro playback is currently active"},
    Words{"Cannot delete profile '", "': workflow is currently executing"},
    Words{"Cannot delete profile '", "': profile is in Synchronizer"},
};
const ProfileWords kUpdateProfile{
    kBusy,
    Words{"Cannot edit profile '", "' while profile is starting"},
    Words{"Cannot edit profile '", "' while recording is active"},
    Words{"Cannot edit profile '", "' while macro playback is active"},
    Words{"Cannot edit profile '", "' while workflow is running"},
    Words{"Cannot edit profile '", "' while participating in Synchronizer"},
};
const ProfileWords kSynchronizer{
    Words{"Profile '", "' is currently busy initiating another operation"},
    Words{"Profile '", "' is currently starting"},
    Words{"Cannot use profile '", "' in Synchronizer: recording is active"},
    Words{"Cannot use profile '", "' in Synchronizer: macro playback is active"},
    Words{"Cannot use profile '", "' in Synchronizer: workflow is running"},
    std::nullopt,
};
const ProfileWords kBatch{
    Words{"Cannot run batch action: profile '", "' is busy initiating another operation"},
    Words{"Cannot run batch action: profile '", "' is currently starting"},
    Words{"Cannot run batch action: profile '", "' is currently recording"},
    Words{"Cannot run batch action: profile '", "' is currently running a macro"},
    Words{"Cannot run batch action: profile '", "' is currently running a workflow"},
    Words{"Cannot run batch action: profile '", "' is in Synchronizer"},
};

}  // namespace

bool SafetyGate::has(const Map& map, std::string_view id) const {
  std::lock_guard lock(maps_mu_);
  return map.contains(id);
}

GateDecision SafetyGate::evaluate(const GateProbes& p, GatedAction action,
                                  const std::optional<dto::ActionTarget>& target_in) const {
  const dto::ActionTarget target = target_in.value_or(dto::ActionTarget{});
  const auto& profile = target.profile_id;
  const auto& sequence = target.sequence_id;
  auto sequence_busy = [&] {
    return sequence && (p.is_sequence_executing(*sequence) || sequence_in_flight(*sequence));
  };

  if (p.shutting_down()) return GateDecision::deny(Code::ShuttingDown, std::string(errors::kShuttingDown));
  switch (action) {
    case GatedAction::StopRecording:
    case GatedAction::CancelRecording:
    case GatedAction::PauseResumePlayback:
    case GatedAction::StopPlayback:
    case GatedAction::CancelWorkflow:
    case GatedAction::StopProfile:
    case GatedAction::StopSynchronizer: return GateDecision::allow();
    case GatedAction::StartRecording:
      return single_profile(*this, p, profile, "Profile ID required to start recording", kStartRecording);
    case GatedAction::StartPlayback: {
      auto d = single_profile(*this, p, profile, "Profile ID required for macro playback", kStartPlayback);
      if (!d.allowed) return d;
      if (sequence_busy()) return deny(Code::MacroBusy, {"Macro sequence '", "' is already running"}, *sequence);
      return d;
    }
    case GatedAction::ExecuteMacroStep:
      return single_profile(*this, p, profile, "Profile ID required for step execution", kExecuteStep);
    case GatedAction::EditMacro:
    case GatedAction::DeleteMacro:
    case GatedAction::NormalizeMacro: {
      std::optional<std::string> owner = profile;
      if (!owner && sequence) owner = p.stored_macro_profile(*sequence);
      if (!profile && !sequence) return GateDecision::allow();
      if (sequence_busy()) {
        return deny(Code::MacroBusy, {"Cannot modify or delete macro '", "' while execution is in progress"}, *sequence);
      }
      if (!owner) return GateDecision::allow();
      return profile_tests(*this, p, *owner, kEditMacro).value_or(GateDecision::allow());
    }
    case GatedAction::StartWorkflow: {
      if (!profile || core::is_blank(*profile)) {
        return GateDecision::deny(Code::MissingTarget, "Profile ID required for workflow execution");
      }
      if (profile_in_flight(*profile)) return deny(Code::ProfileBusy, kBusy, *profile);
      if (p.has_active_run_on_profile(*profile)) {
        return deny(Code::WorkflowActive, {"A workflow is already running on profile '", "'"}, *profile);
      }
      return profile_tests(*this, p, *profile, kStartWorkflowRest).value_or(GateDecision::allow());
    }
    case GatedAction::EditWorkflow:
    case GatedAction::DeleteWorkflow:
      if (target.workflow_id &&
          (p.is_workflow_running(*target.workflow_id) || workflow_in_flight(*target.workflow_id))) {
        return deny(Code::WorkflowActive, {"Cannot modify or delete workflow '", "' while it is executing"},
                    *target.workflow_id);
      }
      return GateDecision::allow();
    case GatedAction::StartProfile: {
      if (!profile) return GateDecision::deny(Code::MissingTarget, "Profile ID required to start profile");
      if (profile_in_flight(*profile)) return deny(Code::ProfileBusy, kBusy, *profile);
      if (p.is_starting(*profile)) return deny(Code::ProfileStarting, {"Profile '", "' is already starting"}, *profile);
      if (p.is_running(*profile)) return deny(Code::ProfileRunning, {"Profile '", "' is already running"}, *profile);
      return GateDecision::allow();
    }
    case GatedAction::DeleteProfile: return each_profile(*this, p, profile, target.profile_ids, kDeleteProfile);
    case GatedAction::UpdateProfile:
      return single_profile(*this, p, profile, "Profile ID required to update profile", kUpdateProfile);
    case GatedAction::StartSynchronizer:
      if (p.is_synchronizer_active())
        return GateDecision::deny(Code::SyncActive, std::string(errors::kSyncAlreadyActive));
      return each_profile(*this, p, profile, target.profile_ids, kSynchronizer);
    case GatedAction::BatchNavigate:
    case GatedAction::BatchExecuteMacro:
      if (sequence_busy()) return deny(Code::MacroBusy, {"Macro sequence '", "' is already executing"}, *sequence);
      return each_profile(*this, p, std::nullopt, target.profile_ids, kBatch);
  }
  return GateDecision::allow();
}

core::Result<ActionGuard, dto::GateRefusal> SafetyGate::begin_action(const GateProbes& probes, GatedAction action,
                                                                     const std::optional<dto::ActionTarget>& target_in) {
  std::lock_guard gate_lock(lock_);
  auto decision = evaluate(probes, action, target_in);
  if (!decision.allowed) return core::Err(dto::GateRefusal{std::move(decision)});

  dto::ActionTarget target = target_in.value_or(dto::ActionTarget{});
  const std::uint64_t owner = next_owner_++;
  const InFlight entry{action, std::chrono::steady_clock::now(), owner};
  {
    std::lock_guard lock(maps_mu_);
    auto record = [&entry](Map& map, const std::string& id) {
      auto& holders = map[id];
      // A list that names an identifier twice records it once.
      if (holders.empty() || holders.back().owner != entry.owner) holders.push_back(entry);
    };
    if (target.profile_id) record(profiles_, *target.profile_id);
    if (target.sequence_id) record(sequences_, *target.sequence_id);
    if (target.workflow_id) record(workflows_, *target.workflow_id);
    if (target.profile_ids) {
      for (const auto& id : *target.profile_ids) record(profiles_, id);
    }
  }
  return ActionGuard(shared_from_this(), std::move(target), owner);
}

void SafetyGate::release(const dto::ActionTarget& target, std::uint64_t owner) {
  auto drop = [owner](Map& map, const std::string& id) {
    auto it = map.find(id);
    if (it == map.end()) return;
    std::erase_if(it->second, [owner](const InFlight& e) { return e.owner == owner; });
    if (it->second.empty()) map.erase(it);
  };
  std::lock_guard lock(maps_mu_);
  if (target.profile_id) drop(profiles_, *target.profile_id);
  if (target.sequence_id) drop(sequences_, *target.sequence_id);
  if (target.workflow_id) drop(workflows_, *target.workflow_id);
  if (target.profile_ids) {
    for (const auto& id : *target.profile_ids) drop(profiles_, id);
  }
}

ActionGuard::ActionGuard(ActionGuard&& other) noexcept
    : gate_(std::move(other.gate_)),
      target_(std::move(other.target_)),
      owner_(other.owner_),
      released_(other.released_) {
  other.released_ = true;
}

ActionGuard& ActionGuard::operator=(ActionGuard&& other) noexcept {
  if (this != &other) {
    release();
    gate_ = std::move(other.gate_);
    target_ = std::move(other.target_);
    owner_ = other.owner_;
    released_ = other.released_;
    other.released_ = true;
  }
  return *this;
}

ActionGuard::~ActionGuard() { release(); }

void ActionGuard::release() {
  if (released_ || !gate_) return;
  released_ = true;
  gate_->release(target_, owner_);
}

}  // namespace brindlecrest::desktop::services
