#pragma once

// The running application as an update restart sees it: the profiles through the runtime
// service's own start records and stop-all pass, and the other live work on the shared state.

#include <memory>

#include "desktop/updater/update_restart.hpp"

namespace brindlecrest::desktop {
class AppState;
class Application;
}  // namespace brindlecrest::desktop

namespace brindlecrest::desktop::updater {

class StateProfileRunner final : public ProfileRunner {
 public:
  // `app` may be null (no window shell): the stops then send no status events.
  StateProfileRunner(std::shared_ptr<AppState> state, Application* app) : state_(std::move(state)), app_(app) {}

  std::vector<Starting> starting_profiles() override;
  std::vector<Live> live_sessions() override;
  std::vector<std::string> managed_profiles() override;
  core::Result<ProfileNames, storage::StorageError> profile_names() override;
  boost::asio::awaitable<std::vector<dto::ProfileStopOutcome>> stop_all_profiles() override;

 private:
  std::shared_ptr<AppState> state_;
  Application* app_;
};

// Macro recording is not part of this build: there is never a recording to keep.
class StateLiveWork final : public LiveWork {
 public:
  explicit StateLiveWork(std::shared_ptr<AppState> state) : state_(std::move(state)) {}

  std::vector<std::string> active_run_ids() override;
  boost::asio::awaitable<core::Result<void, app::RunServiceError>> cancel_run(std::string run_id) override;
  std::vector<std::string> recording_profiles() override { return {}; }
  boost::asio::awaitable<std::optional<proto::MacroSequence>> finish_recording(std::string profile_id) override;
  core::Result<void, app::MacroLibraryError> keep_recording(const proto::MacroSequence&) override { return core::Ok; }
  void abort_recording_forwarders() override {}
  void stop_macro_playbacks() override;
  boost::asio::awaitable<void> stop_synchronizer() override;
  std::size_t cancel_busy_agent_sessions() override;

 private:
  std::shared_ptr<AppState> state_;
};

}  // namespace brindlecrest::desktop::updater
