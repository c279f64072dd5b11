#pragma once

#include "desktop/safety/safety_gate.hpp"

namespace brindlecrest::desktop {

class AppState;

// The gate's view of the shared state.
class StateGateProbes final : public GateProbes {
 public:
  explicit StateGateProbes(const AppState& state) : state_(state) {}

  bool shutting_down() const override;
  bool is_starting(std::string_view profile_id) const override;
  bool is_running(std::string_view profile_id) const override;
  bool is_recording(std::string_view profile_id) const override;
  bool is_macro_playing_on_profile(std::string_view profile_id) const override;
  bool is_sequence_executing(std::string_view sequence_id) const override;
  std::optional<std::string> stored_macro_profile(std::string_view sequence_id) const override;
  bool has_active_run_on_profile(std::string_view profile_id) const override;
  bool is_workflow_running(std::string_view workflow_id) const override;
  bool is_profile_in_synchronizer(std::string_view profile_id) const override;
  bool is_synchronizer_active() const override;

 private:
  const AppState& state_;
};

}  // namespace brindlecrest::desktop
