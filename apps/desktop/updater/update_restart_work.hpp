#pragma once

// The running application as an update restart sees it: the profiles through the runtime
// service's own start records and stop-all pass, and the other live work of its services.

#include <memory>

#include "desktop/updater/update_restart.hpp"

namespace brindlecrest::desktop {
struct AppServices;
class Application;
}  // namespace brindlecrest::desktop

namespace brindlecrest::desktop::updater {

class AppProfileRunner final : public ProfileRunner {
 public:
  // `app` may be null (no window shell): the stops then send no status events.
  AppProfileRunner(std::shared_ptr<const AppServices> services, Application* app)
      : services_(std::move(services)), app_(app) {}

  std::vector<Starting> starting_profiles() override;
  std::vector<Live> live_sessions() override;
  std::vector<std::string> managed_profiles() override;
  core::Result<ProfileNames, storage::StorageError> profile_names() override;
  boost::asio::awaitable<std::vector<dto::ProfileStopOutcome>> stop_all_profiles() override;

 private:
  std::shared_ptr<const AppServices> services_;
  Application* app_;
};

// Macro recording is not part of this build: there is never a recording to keep.
class AppLiveWork final : public LiveWork {
 public:
  explicit AppLiveWork(std::shared_ptr<const AppServices> services) : services_(std::move(services)) {}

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
  std::shared_ptr<const AppServices> services_;
};

}  // namespace brindlecrest::desktop::updater
