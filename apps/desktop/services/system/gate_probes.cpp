/*
 * Answers the safety gate's questions by asking the live services at the moment of the call, with
 * nothing cached, so two answers in a row may differ. Sources are tested before use, so an absent
 * one reads as idle. begin_action_of wraps a gate as a callable that gives either a permit or a
 * refusal.
 */
#include "desktop/services/system/gate_probes.hpp"

#include "app/run_service.hpp"
#include "browser/macro/execution_registry.hpp"
#include "desktop/services/macros/macro_recording.hpp"
#include "desktop/services/profiles/profile_runtime.hpp"

namespace brindlecrest::desktop::services {

bool LiveGateProbes::shutting_down() const { return s_.stopping.is_cancelled(); }

bool LiveGateProbes::is_starting(std::string_view profile_id) const {
  return s_.profiles && s_.profiles->is_starting(profile_id);
}

bool LiveGateProbes::is_running(std::string_view profile_id) const {
  return s_.profiles && s_.profiles->is_running(profile_id);
}

bool LiveGateProbes::is_recording(std::string_view profile_id) const {
  return s_.recordings && s_.recordings->is_recording(profile_id);
}

bool LiveGateProbes::is_macro_playing_on_profile(std::string_view profile_id) const {
  return s_.macro_runs && s_.macro_runs->runs_on_profile(profile_id);
}

bool LiveGateProbes::is_sequence_executing(std::string_view sequence_id) const {
  return s_.macro_runs && s_.macro_runs->runs_sequence(sequence_id);
}

// Empty covers three cases the caller cannot tell apart: no recordings source, no sequence
// obtained for the id, and a sequence stored without a profile.
std::optional<std::string> LiveGateProbes::stored_macro_profile(std::string_view sequence_id) const {
  if (!s_.recordings) return std::nullopt;
  auto sequence = s_.recordings->library()->get(sequence_id);
  if (!sequence || sequence->profile_id.empty()) return std::nullopt;
  return sequence->profile_id;
}

bool LiveGateProbes::has_active_run_on_profile(std::string_view profile_id) const {
  return s_.runs && s_.runs->has_active_run_on_profile(profile_id);
}

bool LiveGateProbes::is_workflow_running(std::string_view workflow_id) const {
  return s_.runs && s_.runs->is_workflow_running(workflow_id);
}

bool LiveGateProbes::is_profile_in_synchronizer(std::string_view profile_id) const {
  return s_.in_synchronizer && s_.in_synchronizer(profile_id);
}

bool LiveGateProbes::is_synchronizer_active() const { return s_.synchronizer_active && s_.synchronizer_active(); }

BeginAction begin_action_of(std::shared_ptr<const ActionGate> gate) {
  // The callable shares ownership of the gate, so the gate lives at least as long as the callable
  // does.
  return [gate = std::move(gate)](dto::GatedAction action,
                                  const dto::ActionTarget& target) -> core::Result<std::shared_ptr<void>, dto::GateRefusal> {
    auto guard = gate->begin_action(action, target);
    if (!guard) return core::Err(std::move(guard).error());
    // The guard moves to the heap behind a shared_ptr<void>: callers need not know its type, yet
    // its own destructor still runs when the last copy goes. A caller must therefore keep the
    // pointer for as long as the action runs.
    return std::shared_ptr<void>(std::make_shared<ActionGuard>(std::move(guard).value()));
  };
}

}  // namespace brindlecrest::desktop::services
