#pragma once

// The macro runs in progress, one per (sequence, profile): the same saved sequence can play on
// several profiles at once, and pausing, resuming or stopping it reaches each of its runs. Each
// run is a part of its profile's session, ended when the session ends.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "browser/macro/sequence_run.hpp"
#include "core/profile_parts.hpp"

namespace brindlecrest::browser::macro {

struct MacroExecution final : core::ProfilePart {
  std::string sequence_id;
  std::string profile_id;
  core::async::CancellationToken token;
  std::shared_ptr<std::atomic<bool>> paused = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<core::async::Notify> wake = std::make_shared<core::async::Notify>();

  RunControl control(core::async::CancellationToken stopping = {}) const {
    return RunControl{token, paused, wake, std::move(stopping)};
  }
  // Told to stop and woken, a paused run too.
  void end() override {
    token.cancel();
    wake->notify_waiters();
  }
};

class ExecutionRegistry {
 public:
  // The runs are filed in `parts`, the profiles' sessions; by default in records of its own.
  explicit ExecutionRegistry(std::shared_ptr<core::ProfileParts> parts = std::make_shared<core::LocalProfileParts>());

  // A new run of the sequence on the profile; none while that pair already runs.
  std::shared_ptr<MacroExecution> begin(std::string sequence_id, std::string profile_id);
  // Removes the run if it is still the registered one (a newer run of the pair stays).
  void end(const std::shared_ptr<MacroExecution>& run);

  // Each acts on every run of the sequence, or only on the profile's when one is given, and
  // answers whether any run was found.
  bool pause(std::string_view sequence_id, const std::optional<std::string>& profile_id = std::nullopt);
  bool resume(std::string_view sequence_id, const std::optional<std::string>& profile_id = std::nullopt);
  bool stop(std::string_view sequence_id, const std::optional<std::string>& profile_id = std::nullopt);

  bool runs_sequence(std::string_view sequence_id) const;
  bool runs_on_profile(std::string_view profile_id) const;
  // Cancels the profile's runs and forgets them (the profile stops); whether there was any.
  bool stop_profile(std::string_view profile_id);
  // Cancels and forgets every run (shutdown).
  void stop_all();
  std::size_t size() const;

 private:
  std::vector<std::shared_ptr<MacroExecution>> matching(const std::function<bool(const MacroExecution&)>& holds) const;
  std::vector<std::shared_ptr<MacroExecution>> matching(std::string_view sequence_id,
                                                        const std::optional<std::string>& profile_id) const;

  std::shared_ptr<core::ProfileParts> parts_;
};

}  // namespace brindlecrest::browser::macro
