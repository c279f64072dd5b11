#pragma once

// What is known about one failed run, read from its journal: the workflow it ran, the error
// of the failed step (else of the run) and that step. Synchronous: callers run it on the
// blocking pool.

#include <optional>
#include <string>
#include <string_view>

#include "app/run_service.hpp"
#include "proto/workflow.hpp"

namespace brindlecrest::app::agent::diagnose {

struct FailedRun {
  proto::WorkflowDefinition workflow;
  std::string error;
  std::optional<std::string> failed_step_id;
  std::optional<std::string> profile_id;  // of the first journal event that names one
};

struct FailedRunError {
  enum class Kind : std::uint8_t {
    NotFound,    // no journal: "Run '<id>' not found"
    NotFailed,   // no failure in the journal: "run did not fail"
    RunService,  // the id refused, or the store failed
  };
  Kind kind = Kind::NotFound;
  std::string text;
  RunServiceError run;
  std::string display() const { return kind == Kind::RunService ? run.display() : text; }
};

// Pages of at most this many journal events are read until the journal ends.
inline constexpr std::uint32_t kJournalPage = 500;

// The first RunFailed gives the error; the last StepFailed, when there is one, the step and its
// error instead.
core::Result<FailedRun, FailedRunError> read_failed_run(const RunService& runs, std::string_view run_id);

}  // namespace brindlecrest::app::agent::diagnose
