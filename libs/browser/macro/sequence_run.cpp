/*
 * Walks an execution plan step by step and turns what happened into a report. Each turn of the
 * loop looks for a stop, sits out a pause, may have the page judged, and only then hands the step
 * to execute_action; afterwards it lets documents settle and asks whether one was refused. A
 * result is published before it is stored, and make_report counts the stored ones. Each break in
 * the loop still leads to that report.
 */
#include "browser/macro/sequence_run.hpp"

#include <chrono>

#include "browser/macro/macro_runner.hpp"
#include "core/async/timeout.hpp"
#include "core/log/log.hpp"

namespace brindlecrest::browser::macro {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace log = core::log;

// The pause flag is read again at least this often, so a held run without a wake signal, or one
// whose signal came before it waited, still goes on.
constexpr auto kPauseSlice = 200ms;

bool stopping(const RunControl& c) {
  return c.token.is_cancelled() || c.stopping.is_cancelled();
}

void log_cancelled(const std::string& sequence_id, std::uint64_t index) {
  log::info(kSequenceLogTarget, "Macro sequence cancelled via cancellation token or application shutdown",
            {{"sequence_id", sequence_id}, {"step_index", index}});
}

void log_aborted(const std::string& sequence_id, const proto::MacroPlanStep& step) {
  log::warn(kSequenceLogTarget, "Macro sequence aborted due to required step failure",
            {{"sequence_id", sequence_id}, {"step_index", step.execution_index}, {"action_id", step.step_id}});
}

}  // namespace

proto::MacroExecutionReport make_report(std::string sequence_id, std::uint64_t total_steps,
                                        std::vector<proto::MacroStepResult> results, std::uint64_t duration_ms) {
  proto::MacroExecutionReport r;
  r.sequence_id = std::move(sequence_id);
  r.total_steps = total_steps;
  // The counts are taken before results is moved from below; three results with one failure give
  // executed 3, successful 2, failed 1.
  r.executed_steps = results.size();
  for (const auto& s : results) (s.success ? r.successful_steps : r.failed_steps) += 1;
  r.duration_ms = duration_ms;
  r.step_results = std::move(results);
  return r;
}

// Plan, variables, control and publish are held by reference across every suspension, so the
// caller must keep them alive until the awaitable finishes.
boost::asio::awaitable<proto::MacroExecutionReport> run_plan(std::shared_ptr<cdp::CdpClient> client,
                                                             const proto::MacroExecutionPlan& plan,
                                                             const TemplateVariables& variables,
                                                             const RunControl& control, const StepPublisher& publish) {
  const auto start = Clock::now();
  std::vector<proto::MacroStepResult> results;
  results.reserve(plan.runnable_steps.size());
  for (const proto::MacroPlanStep& step : plan.runnable_steps) {
    if (stopping(control)) {
      log_cancelled(plan.sequence_id, step.execution_index);
      break;
    }
    while (control.paused && control.paused->load() && !control.token.is_cancelled()) {
      if (control.wake) {
        const bool woken = co_await core::async::with_timeout(kPauseSlice, control.wake->notified());
        (void)woken;
      } else {
        co_await core::async::sleep_for(kPauseSlice);
      }
    }
    // A cancel that ended the hold must not let the held step run.
    if (control.token.is_cancelled()) break;
    using P = proto::MacroStepPayload;
    const auto& payload = step.action.payload.value;
    std::optional<std::string> page_refused;
    if (control.judge_page && !step.action.is_disabled && !std::holds_alternative<P::Navigate>(payload) &&
        !std::holds_alternative<P::Sleep>(payload))
      page_refused = co_await control.judge_page();
    if (page_refused) {
      // The executor never sees this step, so its result is filled in here; it counts as executed
      // and failed, and ends the run even when the step is optional.
      proto::MacroStepResult result;
      result.step_index = step.execution_index;
      result.action_id = step.action.id;
      result.action_type = step.action.payload.type();
      result.step_order = step.original_order;
      result.macro_id = plan.sequence_id;
      result.execution_attempt = 1;
      result.error_message = std::move(*page_refused);
      result.error_category = proto::MacroErrorCategory::NavigationError;
      if (publish) publish(result);
      results.push_back(std::move(result));
      log_aborted(plan.sequence_id, step);
      break;
    }
    auto result = co_await execute_action(client, step.action, step.execution_index, step.original_order,
                                          plan.sequence_id, variables);
    bool refused = false;
    // Settling comes first so that the refusal question below also covers the document this step
    // led to.
    if (control.settle_documents && (std::holds_alternative<P::Navigate>(payload) || std::holds_alternative<P::Click>(payload) ||
                                     std::holds_alternative<P::DoubleClick>(payload) ||
                                     std::holds_alternative<P::Keypress>(payload)))
      co_await control.settle_documents();
    if (control.refused_documents) {
      if (auto words = control.refused_documents()) {
        result.success = false;
        result.error_message = std::move(*words);
        result.error_category = proto::MacroErrorCategory::NavigationError;
        refused = true;
      }
    }
    if (publish) publish(result);
    // Read before the move below, which leaves result unspecified.
    const bool failed = !result.success;
    results.push_back(std::move(result));
    // An optional step may fail and the run goes on, but a refused document ends it either way.
    if (refused || (failed && !step.is_optional)) {
      log_aborted(plan.sequence_id, step);
      break;
    }
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  // The total is the plan's length, so a 40-step plan stopped after 7 steps reports 40 total and 7
  // executed.
  co_return make_report(plan.sequence_id, plan.runnable_steps.size(), std::move(results),
                        static_cast<std::uint64_t>(elapsed));
}

}  // namespace brindlecrest::browser::macro
