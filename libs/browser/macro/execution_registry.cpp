#include "browser/macro/execution_registry.hpp"

namespace brindlecrest::browser::macro {

namespace {

// The runs' keys among the other parts of a profile's session.
constexpr std::string_view kRunKey = "macro-run:";

std::string key_of(std::string_view sequence_id) { return std::string(kRunKey) + std::string(sequence_id); }

}  // namespace

ExecutionRegistry::ExecutionRegistry(std::shared_ptr<core::ProfileParts> parts) : parts_(std::move(parts)) {}

std::shared_ptr<MacroExecution> ExecutionRegistry::begin(std::string sequence_id, std::string profile_id) {
  auto run = std::make_shared<MacroExecution>();
  run->sequence_id = sequence_id;
  run->profile_id = profile_id;
  if (!parts_->add(profile_id, key_of(sequence_id), run)) return nullptr;
  return run;
}

void ExecutionRegistry::end(const std::shared_ptr<MacroExecution>& run) {
  if (!run) return;
  parts_->remove(run->profile_id, key_of(run->sequence_id), run.get());
}

std::vector<std::shared_ptr<MacroExecution>> ExecutionRegistry::matching(
    const std::function<bool(const MacroExecution&)>& holds) const {
  std::vector<std::shared_ptr<MacroExecution>> out;
  parts_->visit(kRunKey, [&](std::string_view, std::string_view, const std::shared_ptr<core::ProfilePart>& part) {
    auto run = std::dynamic_pointer_cast<MacroExecution>(part);
    if (run && holds(*run)) out.push_back(std::move(run));
  });
  return out;
}

std::vector<std::shared_ptr<MacroExecution>> ExecutionRegistry::matching(
    std::string_view sequence_id, const std::optional<std::string>& profile_id) const {
  return matching([&](const MacroExecution& run) {
    return run.sequence_id == sequence_id && (!profile_id || run.profile_id == *profile_id);
  });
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
  return !matching([&](const MacroExecution& run) { return run.sequence_id == sequence_id; }).empty();
}

bool ExecutionRegistry::runs_on_profile(std::string_view profile_id) const {
  return !matching([&](const MacroExecution& run) { return run.profile_id == profile_id; }).empty();
}

bool ExecutionRegistry::stop_profile(std::string_view profile_id) {
  const auto gone = parts_->take(profile_id, kRunKey);
  for (const auto& run : gone) run->end();
  return !gone.empty();
}

void ExecutionRegistry::stop_all() {
  for (const auto& run : parts_->take(std::nullopt, kRunKey)) run->end();
}

std::size_t ExecutionRegistry::size() const {
  return matching([](const MacroExecution&) { return true; }).size();
}

}  // namespace brindlecrest::browser::macro
