/*
 * Rebuilds the facts of one failed run by paging through its journal and then finding the workflow
 * it ran. The scan gathers the workflow id, profile, run failure and latest step failure in a
 * single pass. Only after the journal shows that the run exists and failed is a workflow loaded.
 */
#include "app/agent/diagnosis_run.hpp"

#include "platform/path_component.hpp"

namespace brindlecrest::app::agent::diagnose {
namespace {

FailedRunError run_error(RunServiceError e) { return {FailedRunError::Kind::RunService, {}, std::move(e)}; }

}  // namespace

core::Result<FailedRun, FailedRunError> read_failed_run(const RunService& runs, std::string_view run_id) {
  // The id must be a valid path component before it reaches the store.
  if (auto ok = platform::validate_path_component(run_id, "run_id"); !ok)
    return core::Err(run_error(RunServiceError::sandbox(ok.error().display())));
  std::optional<std::string> workflow_id;
  std::optional<std::string> run_failure;
  std::optional<std::string> profile_id;
  std::optional<storage::run_payload::StepFailed> last_step_failure;
  std::int64_t after = 0;
  for (;;) {
    auto page = runs.get_run_events(run_id, after, kJournalPage);
    if (!page) return core::Err(run_error(std::move(page.error())));
    for (const storage::RunEvent& e : page->events) {
      if (!workflow_id) workflow_id = e.workflow_id;
      if (!profile_id && e.profile_id) profile_id = e.profile_id;
      if (auto* f = std::get_if<storage::run_payload::RunFailed>(&e.payload.value); f && !run_failure)
        run_failure = f->error;
      else if (auto* s = std::get_if<storage::run_payload::StepFailed>(&e.payload.value))
        last_step_failure = *s;
    }
    if (page->events.empty() || !page->has_more) break;
    const auto last = static_cast<std::int64_t>(page->events.back().sequence);
    // Stops a page that does not move the cursor forward from looping forever.
    if (last <= after) break;
    after = last;
  }
  // Checked before the failure test, so an unknown id is reported as not found and not as a run
  // that did not fail.
  if (!workflow_id)
    return core::Err(FailedRunError{FailedRunError::Kind::NotFound, "Run '" + std::string(run_id) + "' not found", {}});
  // A failed step alone is not enough: without a RunFailed event the run does not count as failed.
  if (!run_failure) return core::Err(FailedRunError{FailedRunError::Kind::NotFailed, "run did not fail", {}});
  FailedRun out;
  out.error = std::move(*run_failure);
  out.profile_id = std::move(profile_id);
  if (last_step_failure) {
    out.failed_step_id = std::move(last_step_failure->step_id);
    out.error = std::move(last_step_failure->error);
  }
  // The workflow as the run ran it; a run of an older build kept none, and the stored one is read.
  auto kept = runs.get_run_workflows(run_id);
  // A read error here is not reported; like an empty list, it leads to the stored workflow.
  if (kept && *kept && !(*kept)->empty()) {
    out.workflow = std::move((*kept)->front());
    return out;
  }
  auto stored = runs.get_workflow(*workflow_id);
  if (!stored) return core::Err(run_error(std::move(stored.error())));
  out.workflow = std::move(stored->definition);
  return out;
}

}  // namespace brindlecrest::app::agent::diagnose
