#include "browser/macro/execution_registry.hpp"

namespace brindlecrest::browser::macro {

std::shared_ptr<MacroExecution> ExecutionRegistry::begin(std::string sequence_id, std::string profile_id) {
  auto run = std::make_shared<MacroExecution>();
  run->sequence_id = sequence_id;
  run->profile_id = profile_id;
  std::lock_guard lock(mu_);
  auto [it, fresh] = runs_.try_emplace(Key{std::move(sequence_id), std::move(profile_id)}, run);
  if (!fresh) return nullptr;
  return run;
}

void ExecutionRegistry::end(const std::shared_ptr<MacroExecution>& run) {
  if (!run) return;
  std::lock_guard lock(mu_);
  auto it = runs_.find(Key{run->sequence_id, run->profile_id});
  if (it != runs_.end() && it->second == run) runs_.erase(it);
}

std::vector<std::shared_ptr<MacroExecution>> ExecutionRegistry::matching(
    std::string_view sequence_id, const std::optional<std::string>& profile_id) const {
  std::vector<std::shared_ptr<MacroExecution>> out;
  std::lock_guard lock(mu_);
  for (const auto& [key, run] : runs_)
    if (key.first == sequence_id && (!profile_id || key.second == *profile_id)) out.push_back(run);
  return out;
}

bool ExecutionRegistry::pause(std::string_view sequence_id, const std::optional<std::string>& profile_id) {
  const auto runs = matching(sequence_id, profile_id);
  for (const auto& run : runs) run->paused->store(true);
  return !runs.empty();
}

bool ExecutionRegistry::resume(std::string_view sequence_id, const std::optional<std::string>& profile_id) {
  const auto runs = matching(sequence_id, profile_id);
  for (const auto& run : runs) {
    run->paused->store(false);
    run->wake->notify_waiters();
  }
  return !runs.empty();
}

bool ExecutionRegistry::stop(std::string_view sequence_id, const std::optional<std::string>& profile_id) {
  const auto runs = matching(sequence_id, profile_id);
  for (const auto& run : runs) {
    run->token.cancel();
    run->paused->store(false);
    run->wake->notify_waiters();
  }
  return !runs.empty();
}

bool ExecutionRegistry::runs_sequence(std::string_view sequence_id) const {
  std::lock_guard lock(mu_);
  for (const auto& [key, run] : runs_)
    if (key.first == sequence_id) return true;
  return false;
}

bool ExecutionRegistry::runs_on_profile(std::string_view profile_id) const {
  std::lock_guard lock(mu_);
  for (const auto& [key, run] : runs_)
    if (key.second == profile_id) return true;
  return false;
}

bool ExecutionRegistry::stop_profile(std::string_view profile_id) {
  std::vector<std::shared_ptr<MacroExecution>> gone;
  {
    std::lock_guard lock(mu_);
    for (auto it = runs_.begin(); it != runs_.end();) {
      if (it->first.second == profile_id) {
        gone.push_back(it->second);
        it = runs_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& run : gone) {
    run->token.cancel();
    run->wake->notify_waiters();
  }
  return !gone.empty();
}

void ExecutionRegistry::stop_all() {
  std::map<Key, std::shared_ptr<MacroExecution>, std::less<>> gone;
  {
    std::lock_guard lock(mu_);
    gone.swap(runs_);
  }
  for (const auto& [key, run] : gone) {
    run->token.cancel();
    run->wake->notify_waiters();
  }
}

std::size_t ExecutionRegistry::size() const {
  std::lock_guard lock(mu_);
  return runs_.size();
}

}  // namespace brindlecrest::browser::macro
