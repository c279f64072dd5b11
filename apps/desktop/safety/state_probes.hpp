#pragma once

#include "desktop/services/safety_gate.hpp"

namespace brindlecrest::desktop {

class AppState;

// The gate's view of the shared state: the probes its services were built with.
class StateGateProbes final : public services::GateProbes {
 public:
  explicit StateGateProbes(const AppState& state);

  bool shutting_down() const override { return p_.shutting_down(); }
  bool is_starting(std::string_view id) const override { return p_.is_starting(id); }
  bool is_running(std::string_view id) const override { return p_.is_running(id); }
  bool is_recording(std::string_view id) const override { return p_.is_recording(id); }
  bool is_macro_playing_on_profile(std::string_view id) const override { return p_.is_macro_playing_on_profile(id); }
  bool is_sequence_executing(std::string_view id) const override { return p_.is_sequence_executing(id); }
  std::optional<std::string> stored_macro_profile(std::string_view id) const override {
    return p_.stored_macro_profile(id);
  }
  bool has_active_run_on_profile(std::string_view id) const override { return p_.has_active_run_on_profile(id); }
  bool is_workflow_running(std::string_view id) const override { return p_.is_workflow_running(id); }
  bool is_profile_in_synchronizer(std::string_view id) const override { return p_.is_profile_in_synchronizer(id); }
  bool is_synchronizer_active() const override { return p_.is_synchronizer_active(); }

 private:
  const services::GateProbes& p_;
};

}  // namespace brindlecrest::desktop
