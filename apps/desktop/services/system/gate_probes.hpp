#pragma once

// The safety gate's view of the application's live work, read from the services that hold it.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/async/cancellation.hpp"
#include "desktop/services/profiles/profile_service.hpp"
#include "desktop/services/system/safety_gate.hpp"

namespace brindlecrest::app {
class RunService;
}
namespace brindlecrest::browser::macro {
class ExecutionRegistry;
}

namespace brindlecrest::desktop::services {

class MacroRecordings;
class ProfileRuntime;

// Each source may be null (or empty): it then has nothing going on.
struct GateProbeSources {
  core::async::CancellationToken stopping;
  std::shared_ptr<const ProfileRuntime> profiles;
  std::shared_ptr<const MacroRecordings> recordings;  // with the saved sequences
  std::shared_ptr<const browser::macro::ExecutionRegistry> macro_runs;
  std::shared_ptr<const app::RunService> runs;
  // Whether the profile is the synchronizer's master or one of its members; whether it has a master.
  std::function<bool(std::string_view profile_id)> in_synchronizer;
  std::function<bool()> synchronizer_active;
};

class LiveGateProbes final : public GateProbes {
 public:
  explicit LiveGateProbes(GateProbeSources sources) : s_(std::move(sources)) {}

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
  GateProbeSources s_;
};

// The gate as the services ask it: a permit to hold, or its refusal as the front end's error.
BeginAction begin_action_of(std::shared_ptr<const ActionGate> gate);

}  // namespace brindlecrest::desktop::services
