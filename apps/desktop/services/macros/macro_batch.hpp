#pragma once

// Running one saved macro sequence on many running profiles at once.

#include <atomic>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/macro_library.hpp"
#include "browser/macro/execution_registry.hpp"
#include "core/async/cancellation.hpp"
#include "core/async/semaphore.hpp"
#include "core/result.hpp"
#include "desktop/dto/profile_records.hpp"
#include "desktop/errors/macro_recording_error.hpp"
#include "desktop/services/profiles/profile_pages.hpp"
#include "desktop/services/profiles/profile_service.hpp"
#include "proto/macro.hpp"
#include "storage/database.hpp"

namespace brindlecrest::grid {
struct SharedAdmission;
}

namespace brindlecrest::desktop::services {

class ProfileRuntime;

struct MacroBatchDeps {
  std::shared_ptr<const ProfileRuntime> profiles;  // which sessions are up
  std::shared_ptr<grid::SharedAdmission> admission;  // none: never any pressure
  core::async::CancellationToken stopping;
  BeginAction begin_action;  // empty: nothing is gated
  std::shared_ptr<const ProfilePages> pages;
  std::shared_ptr<browser::macro::ExecutionRegistry> runs;
  std::shared_ptr<const app::MacroLibrary> library;  // none: "No macro library"
  storage::Database db;  // the profiles' template variables
};

// The report of the run on one profile, or why it failed; a run in which a step failed is a
// failure ("Macro aborted: <n> step(s) failed out of <total>").
using ProfileMacroOutcome = std::variant<proto::MacroExecutionReport, std::string>;

class MacroBatch {
 public:
  explicit MacroBatch(MacroBatchDeps deps) : deps_(std::move(deps)) {}

  // The saved sequence from the library, the batch's safety reservation, one run per profile at
  // once (at most the admission limit, 1 to 10, at a time), outcomes in the order of
  // `profile_ids`. Each step's result goes out through `emit` (may be empty) as
  // "macro:step_progress". Refused for a bad sequence id, by the gate, or for a sequence the
  // library does not have or cannot read.
  boost::asio::awaitable<core::Result<dto::BatchMacroResult, errors::MacroRecordingError>> run(
      std::vector<std::string> profile_ids, std::string sequence_id, EmitEvent emit) const;

 private:
  // One profile's run: the running check, a permit of the batch's semaphore, one yield when
  // admission control reports pressure, the page connection, then the plan's steps through the
  // macro runner with a progress event after each.
  boost::asio::awaitable<ProfileMacroOutcome> run_on_profile(EmitEvent emit, std::string profile_id,
                                                             proto::MacroSequence sequence,
                                                             std::shared_ptr<core::async::Semaphore> permits) const;

  MacroBatchDeps deps_;
};

}  // namespace brindlecrest::desktop::services
