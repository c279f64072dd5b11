#include "fake_work_support.hpp"

#include <algorithm>

namespace brindlecrest::desktop::updater::testing {

std::vector<ProfileRunner::Live> FakeProfileRunner::live_sessions() {
  std::vector<Live> out;
  for (const auto& [id, mode] : live) out.push_back({id, mode});
  return out;
}

core::Result<ProfileNames, storage::StorageError> FakeProfileRunner::profile_names() {
  if (names_error) return core::Err(*names_error);
  return names;
}

boost::asio::awaitable<std::vector<dto::ProfileStopOutcome>> FakeProfileRunner::stop_all_profiles() {
  if (journal) journal->push_back("stop profiles");
  std::set<std::string> ids;
  for (const auto& s : starting) ids.insert(s.profile_id);
  for (const auto& [id, mode] : live) ids.insert(id);
  ids.insert(managed.begin(), managed.end());
  std::vector<dto::ProfileStopOutcome> out;
  for (const auto& id : ids) {
    if (fail_to_stop.contains(id)) {
      out.push_back({id, "Failed to save the session of " + id});
      continue;
    }
    live.erase(id);
    std::erase(managed, id);
    std::erase_if(starting, [&](const Starting& s) { return s.profile_id == id; });
    out.push_back({id, std::nullopt});
  }
  co_return out;
}

boost::asio::awaitable<core::Result<void, app::RunServiceError>> FakeLiveWork::cancel_run(std::string run_id) {
  journal.push_back("cancel run " + run_id);
  if (runs_that_refuse.contains(run_id)) co_return core::Err(app::RunServiceError::not_found("run is gone"));
  std::erase(runs, run_id);
  co_return core::Ok;
}

std::vector<std::string> FakeLiveWork::recording_profiles() {
  std::vector<std::string> out;
  for (const auto& [id, seq] : recordings) out.push_back(id);
  return out;
}

boost::asio::awaitable<std::optional<proto::MacroSequence>> FakeLiveWork::finish_recording(std::string profile_id) {
  journal.push_back("finish recording " + profile_id);
  auto it = recordings.find(profile_id);
  if (it == recordings.end()) co_return std::nullopt;
  auto seq = std::move(it->second);
  recordings.erase(it);
  co_return seq;
}

core::Result<void, app::MacroLibraryError> FakeLiveWork::keep_recording(const proto::MacroSequence& sequence) {
  journal.push_back("keep " + sequence.id);
  if (keep_failure) return core::Err(*keep_failure);
  kept.push_back(sequence);
  return core::Ok;
}

void FakeLiveWork::stop_macro_playbacks() {
  journal.push_back("stop playbacks");
  playbacks = 0;
}

boost::asio::awaitable<void> FakeLiveWork::stop_synchronizer() {
  journal.push_back("stop synchronizer");
  synchronizer_running = false;
  co_return;
}

std::size_t FakeLiveWork::cancel_busy_agent_sessions() {
  journal.push_back("cancel agents");
  return std::exchange(busy_agents, 0);
}

proto::MacroSequence recorded(const std::string& profile_id, std::size_t actions) {
  proto::MacroSequence seq;
  seq.id = "rec-" + profile_id;
  seq.name = "Recording of " + profile_id;
  seq.profile_id = profile_id;
  seq.actions.resize(actions);
  return seq;
}

}  // namespace brindlecrest::desktop::updater::testing
