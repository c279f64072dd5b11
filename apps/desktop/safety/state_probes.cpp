#include "desktop/safety/state_probes.hpp"

#include "desktop/services/macro_recording.hpp"
#include "desktop/services/synchronizer.hpp"
#include "desktop/state/app_state.hpp"

namespace brindlecrest::desktop {

bool StateGateProbes::shutting_down() const { return state_.shutting_down.load(); }

bool StateGateProbes::is_starting(std::string_view profile_id) const {
  return state_.profile_runtime.is_starting(profile_id);
}

bool StateGateProbes::is_running(std::string_view profile_id) const {
  return state_.profile_runtime.is_running(profile_id) ||
         (state_.process_manager && state_.process_manager->is_running(profile_id));
}

bool StateGateProbes::is_recording(std::string_view profile_id) const {
  return state_.macro_recordings && state_.macro_recordings->is_recording(profile_id);
}

bool StateGateProbes::has_active_run_on_profile(std::string_view profile_id) const {
  return state_.run_service && state_.run_service->has_active_run_on_profile(profile_id);
}

bool StateGateProbes::is_workflow_running(std::string_view workflow_id) const {
  return state_.run_service && state_.run_service->is_workflow_running(workflow_id);
}

bool StateGateProbes::is_macro_playing_on_profile(std::string_view profile_id) const {
  return state_.macro_runs->runs_on_profile(profile_id);
}

bool StateGateProbes::is_sequence_executing(std::string_view sequence_id) const {
  return state_.macro_runs->runs_sequence(sequence_id);
}

std::optional<std::string> StateGateProbes::stored_macro_profile(std::string_view sequence_id) const {
  if (!state_.macro_recordings) return std::nullopt;
  auto sequence = state_.macro_recordings->library()->get(sequence_id);
  if (!sequence || sequence->profile_id.empty()) return std::nullopt;
  return sequence->profile_id;
}

bool StateGateProbes::is_profile_in_synchronizer(std::string_view profile_id) const {
  const auto& synchronizer = state_.services().synchronizer;
  return synchronizer && synchronizer->takes_part(profile_id);
}

bool StateGateProbes::is_synchronizer_active() const {
  const auto& synchronizer = state_.services().synchronizer;
  return synchronizer && synchronizer->is_active();
}

}  // namespace brindlecrest::desktop
