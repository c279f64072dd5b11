#pragma once

// The step loop of a macro run over its execution plan: one step at a time through the step
// executor, stopping on cancellation or on a failed required step, pausing between steps, and
// the run's report at the end. Used by every sequence runner.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "browser/macro/template_variables.hpp"
#include "core/async/cancellation.hpp"
#include "core/async/notify.hpp"
#include "proto/macro_result.hpp"
#include "proto/macro_step.hpp"

namespace brindlecrest::browser::cdp {
class CdpClient;
}

namespace brindlecrest::browser::macro {

inline constexpr std::string_view kSequenceLogTarget = "brindlecrest_desktop::commands::inspector_cmd";

// What stops or holds a run between steps. `paused` and `wake` may be absent (a run that cannot
// be paused); `stopping` is the application's, never cancelled outside it.
struct RunControl {
  core::async::CancellationToken token;
  std::shared_ptr<std::atomic<bool>> paused;
  std::shared_ptr<core::async::Notify> wake;
  core::async::CancellationToken stopping;
  // When set, asked after each step: a document the page was refused meanwhile (where a step sent
  // it on to) fails the step with these words, and the run ends there.
  std::function<std::optional<std::string>()> refused_documents;
  // When set, awaited after each step that may set a navigation going (navigate, click, double
  // click, key press), before refused_documents is asked.
  std::function<boost::asio::awaitable<void>()> settle_documents;
  // When set, awaited before each step that reads or acts on the page (all but navigate and
  // sleep): words that say the page is where the run may not read fail that step unrun, and the
  // run ends there.
  std::function<boost::asio::awaitable<std::optional<std::string>>()> judge_page;
};

// Called with each step's result as soon as the step ends, before the next one starts.
using StepPublisher = std::function<void(const proto::MacroStepResult&)>;

// Runs the plan's runnable steps in order and reports them. Stopping early is not an error:
// the report then holds fewer results than the plan has steps.
boost::asio::awaitable<proto::MacroExecutionReport> run_plan(std::shared_ptr<cdp::CdpClient> client,
                                                             const proto::MacroExecutionPlan& plan,
                                                             const TemplateVariables& variables,
                                                             const RunControl& control, const StepPublisher& publish);

// The report of collected results.
proto::MacroExecutionReport make_report(std::string sequence_id, std::uint64_t total_steps,
                                        std::vector<proto::MacroStepResult> results, std::uint64_t duration_ms);

}  // namespace brindlecrest::browser::macro
