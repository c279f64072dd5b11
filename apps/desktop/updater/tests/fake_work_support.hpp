#pragma once

// Stand-ins for the process manager and the live work an update restart ends: they keep what
// runs in memory and record what was asked of them, in order.

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/async/runtime.hpp"
#include "desktop/updater/update_restart.hpp"
#include "support/block_on.hpp"

namespace brindlecrest::desktop::updater::testing {

// A coroutine of the test run to its end on one runtime for the test binary.
template <class T>
T run(boost::asio::awaitable<T> aw) {
  static core::async::Runtime runtime({.worker_threads = 2, .blocking_threads = 2});
  return brindlecrest::testing::block_on(runtime, std::move(aw));
}

class FakeProfileRunner final : public ProfileRunner {
 public:
  std::vector<Starting> starting;
  std::map<std::string, std::string> live;  // id -> mode
  std::vector<std::string> managed;
  std::map<std::string, std::string> names;
  std::set<std::string> fail_to_stop;  // these ids stop with an error and keep running
  std::optional<storage::StorageError> names_error;
  std::vector<std::string>* journal = nullptr;

  std::vector<Starting> starting_profiles() override { return starting; }
  std::vector<Live> live_sessions() override;
  std::vector<std::string> managed_profiles() override { return managed; }
  core::Result<ProfileNames, storage::StorageError> profile_names() override;
  boost::asio::awaitable<std::vector<dto::ProfileStopOutcome>> stop_all_profiles() override;

  // What the front end does to reopen a profile.
  void start(const std::string& id, const std::string& mode) { live[id] = mode; }
};

class FakeLiveWork final : public LiveWork {
 public:
  std::vector<std::string> runs;
  std::set<std::string> runs_that_refuse;
  std::map<std::string, proto::MacroSequence> recordings;  // by profile
  std::optional<app::MacroLibraryError> keep_failure;
  std::vector<proto::MacroSequence> kept;
  std::size_t playbacks = 0;
  bool synchronizer_running = false;
  std::size_t busy_agents = 0;
  std::vector<std::string> journal;  // every step, in the order asked

  std::vector<std::string> active_run_ids() override { return runs; }
  boost::asio::awaitable<core::Result<void, app::RunServiceError>> cancel_run(std::string run_id) override;
  std::vector<std::string> recording_profiles() override;
  boost::asio::awaitable<std::optional<proto::MacroSequence>> finish_recording(std::string profile_id) override;
  core::Result<void, app::MacroLibraryError> keep_recording(const proto::MacroSequence& sequence) override;
  void abort_recording_forwarders() override { journal.push_back("abort forwarders"); }
  void stop_macro_playbacks() override;
  boost::asio::awaitable<void> stop_synchronizer() override;
  std::size_t cancel_busy_agent_sessions() override;
};

proto::MacroSequence recorded(const std::string& profile_id, std::size_t actions);

}  // namespace brindlecrest::desktop::updater::testing
