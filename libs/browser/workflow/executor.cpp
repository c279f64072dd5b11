/*
 * Walks a compiled graph from its entry node, carrying out one node at a time and collecting a
 * record per visit. Parameters are resolved first, then the loop runs, under the run's time limit
 * if there is one. Each visit checks the step limit and cancellation, tries the node until it
 * succeeds or its retries are used up, reports the outcome to the sink and picks the next node.
 * Variables and loop counters live as long as the run and are shared by its nodes through one
 * context.
 */
#include "browser/workflow/executor.hpp"

#include <fmt/format.h>

#include "browser/cdp/cdp_client.hpp"
#include "browser/workflow/conditions.hpp"
#include "browser/workflow/nodes.hpp"
#include "core/async/timeout.hpp"
#include "core/async/waiter.hpp"
#include "core/log/log.hpp"

namespace brindlecrest::browser::workflow {

namespace log = core::log;
using Clock = std::chrono::steady_clock;

namespace {

// Measured on the steady clock, so changes to the wall clock don't disturb durations. Fractions
// are cut: 1.9 ms counts as 1.
std::uint64_t elapsed_ms(Clock::time_point since) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

void send(const WorkflowExecutor& executor, NodeStatusUpdate update) {
  // Both the shared pointer and the function inside it may be empty, and calling an empty
  // std::function throws.
  if (executor.event_sink && *executor.event_sink) (*executor.event_sink)(std::move(update));
}

bool cancelled(const WorkflowExecutor& executor) {
  return executor.cancellation && executor.cancellation->is_cancelled();
}

}  // namespace

std::string_view status_text(NodeRunStatus status) {
  switch (status) {
    case NodeRunStatus::Running:
      return "running";
    case NodeRunStatus::Success:
      return "success";
    case NodeRunStatus::Failed:
      return "failed";
    case NodeRunStatus::Skipped:
      return "skipped";
  }
  return "failed";
}

std::string_view node_type_name(proto::NodeType type) {
  // Indexed by the enum's numeric value, so the order must match proto::NodeType. The run loop
  // compares the names "Navigate" and "Click", so renaming those here would also stop the settling
  // after such nodes.
  static constexpr std::string_view kNames[] = {"Start",     "Navigate", "Click",      "TypeText", "Wait",
                                                "Condition", "Loop",     "Screenshot", "Evaluate", "Reload",
                                                "Hover",     "Scroll",   "WorkflowCall"};
  const auto i = static_cast<std::size_t>(type);
  return i < std::size(kNames) ? kNames[i] : std::string_view("Unknown");
}

std::uint64_t retry_backoff_secs(std::uint32_t attempt) {
  if (attempt == 0) return 1;
  return attempt < 5 ? attempt : 5;
}

std::uint64_t now_unix_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Callable on an rvalue, whose contents move into the returned executor, so settings can be
// chained on a temporary.
WorkflowExecutor WorkflowExecutor::with_cancellation(core::async::CancellationToken token) && {
  cancellation = std::move(token);
  return std::move(*this);
}

WorkflowExecutor WorkflowExecutor::with_event_sink(EventSink sink) && {
  event_sink = std::move(sink);
  return std::move(*this);
}

namespace {

// The loop of one run, from its start node until it ends or fails.
boost::asio::awaitable<core::Result<WorkflowRunResult, BrowserError>> run_loop(
    const WorkflowExecutor& executor, std::shared_ptr<cdp::CdpClient> page, const proto::CompiledWorkflow& root,
    const proto::CompiledWorkflow& graph, proto::VariableScopes variables, Clock::time_point started) {
  const std::string workflow_id = graph.id.text();
  std::vector<StepRecord> records;
  LoopCounters counters;
  std::optional<proto::StepId> next = graph.entry;
  std::uint64_t steps = 0;
  NodeContext context{executor, page, root, graph, variables, counters};

  while (next) {
    const proto::StepId step_id = std::move(*next);
    // Moving the id out leaves the optional engaged, so it is cleared here. The paths that go on
    // set it again below.
    next.reset();
    // Exactly kMaxStepsPerRun visits may run; the next one turns the whole run into an error, and
    // the records gathered so far are dropped with it.
    if (steps >= kMaxStepsPerRun) {
      co_return core::Err(BrowserError::timeout(
          fmt::format("Workflow execution exceeded maximum step safety limit ({})", kMaxStepsPerRun)));
    }
    if (cancelled(executor)) {
      log::info(kExecutorLogTarget, "Workflow cancelled via CancellationToken", {{"step_id", step_id.text()}});
      // Cancelling leaves the loop but still builds a result, whose success depends on the steps
      // recorded up to then.
      break;
    }
    const proto::CompiledNode* node = graph.node(step_id);
    if (node == nullptr) {
      co_return core::Err(BrowserError::target_not_found(
          fmt::format("Workflow step '{}' not found in compiled workflow", step_id.text())));
    }
    ++steps;
    const std::string node_type(node_type_name(node->kind.type()));
    if (node->disabled) {
      // Switched off by the user: journaled as passed by, and the run goes on along its one way.
      NodeStatusUpdate skipped{workflow_id, step_id.text(), node_type, std::nullopt, now_unix_ms(), 0,
                               NodeRunStatus::Skipped};
      // The record copies the id out of the update, so it must be made before the update is moved
      // into the sink. The disabled node has already counted towards the step limit.
      records.push_back({skipped.step_id, node_type, std::nullopt, 0, NodeRunStatus::Skipped, std::nullopt, std::nullopt});
      send(executor, std::move(skipped));
      next = node->next;
      continue;
    }
    {
      NodeStatusUpdate running{workflow_id, step_id.text(), node_type, std::nullopt, now_unix_ms(), 0,
                               NodeRunStatus::Running};
      send(executor, std::move(running));
    }

    // Taken once before the first attempt, so the reported duration includes all attempts and the
    // pauses between them.
    const Clock::time_point visit_started = Clock::now();
    const std::uint32_t retry_limit = node->policy.max_retries.value_or(0);
    std::uint32_t attempts = 0;
    // Zero, like an absent value, means no limit for the step.
    const std::uint64_t timeout_ms = node->policy.timeout_ms.value_or(0);
    core::Result<NodeOutput, BrowserError> outcome = NodeOutput{};
    const proto::NodeType type = node->kind.type();
    const bool reads_page = type != proto::NodeType::Start && type != proto::NodeType::Navigate &&
                            type != proto::NodeType::Condition && type != proto::NodeType::Loop &&
                            type != proto::NodeType::WorkflowCall;
    for (;;) {
      // Cleared for each attempt, so a branch chosen by a failed attempt can't steer the run after
      // a later one.
      context.next_override.reset();
      if (executor.judge_page && reads_page) {
        // Asked again before every retry, since an earlier attempt may have moved the page. The
        // wait for the answer is outside the step's time limit.
        if (auto refused = co_await executor.judge_page()) {
          outcome = core::Err(BrowserError::permission_denied(std::move(*refused)));
          break;
        }
      }
      // The limit covers one attempt, not the visit. With 1000 ms, two retries and the default
      // back-off unit, attempts may take 3 × 1000 ms and the pauses add 1000 + 2000 ms, 6000 ms
      // together.
      if (timeout_ms != 0) {
        // The time-out drops the node's awaitable, which cancels whatever DevTools reply or
        // pause it is waiting on.
        auto bounded = co_await core::async::with_timeout(proto::saturating_ms(timeout_ms), execute_node(context, *node));
        // Two layers: an empty outer result means the time ran out, while the inner one is the
        // node's own success or error.
        outcome = bounded ? std::move(*bounded)
                          : core::Result<NodeOutput, BrowserError>(core::Err(BrowserError::timeout(fmt::format(
                                "Step '{}' exceeded its policy timeout of {}ms", step_id.text(), timeout_ms))));
      } else {
        outcome = co_await execute_node(context, *node);
      }
      // Done after failed attempts too, because a click may have started a navigation before it
      // failed. It has to come before the refusal check, which could otherwise ask too early.
      if (executor.settle_documents && (node_type == "Navigate" || node_type == "Click"))
        co_await executor.settle_documents();
      if (executor.refused_documents) {
        // What the node did went where the run may not go: trying again would only go there again.
        if (auto refused = executor.refused_documents()) {
          // Replaces the outcome even when the node itself succeeded.
          outcome = core::Err(BrowserError::permission_denied(std::move(*refused)));
          break;
        }
      }
      // With max_retries 2 the node runs at most three times, with attempts at 0, 1 and 2 when
      // this line is reached.
      if (outcome || attempts >= retry_limit || cancelled(executor)) break;
      attempts = attempts == UINT32_MAX ? attempts : attempts + 1;
      const std::string error = outcome.error().display();
      log::warn(kExecutorLogTarget, "Workflow step failed; retrying per ExecutionPolicy.max_retries",
                {{"step_id", step_id.text()}, {"attempt", attempts}, {"max_retries", retry_limit}, {"error", error}});
      // The counter was raised above, so the first pause is one unit, the second two.
      co_await core::async::sleep_for(executor.backoff_unit * static_cast<std::int64_t>(retry_backoff_secs(attempts)));
    }
    const std::uint64_t duration = elapsed_ms(visit_started);
    NodeStatusUpdate finished{workflow_id, step_id.text(), node_type, std::nullopt, 0, duration, NodeRunStatus::Success};
    if (!outcome) {
      finished.status = NodeRunStatus::Failed;
      finished.error = outcome.error().display();
      finished.error_kind = outcome.error().kind();
      finished.retries = attempts;
    } else {
      finished.output = std::move(outcome->value);
      finished.target_fallback = outcome->fallback;
    }
    // Recorded before the update is sent, because sending moves its strings and output away.
    records.push_back({finished.step_id, node_type, finished.error, duration, finished.status, finished.output,
                       finished.target_fallback});
    finished.timestamp_ms = now_unix_ms();
    send(executor, std::move(finished));
    // With continue_on_error the run goes on past a failed node, but the failure is still counted
    // and makes the run's success false.
    if (!outcome && !node->policy.continue_on_error) break;
    // An override set during the last attempt wins over the node's fixed successor. An empty
    // result ends the run.
    next = context.next_override ? *context.next_override : node->next;
  }

  WorkflowRunResult result;
  result.workflow_id = workflow_id;
  // Counts the nodes of the graph, not visits, so a run with loops can report more executed steps
  // than nodes.
  result.total_nodes = graph.nodes.size();
  for (const auto& r : records) {
    if (r.status == NodeRunStatus::Success) ++result.steps_succeeded;
    else if (r.status == NodeRunStatus::Failed) ++result.steps_failed;
  }
  // Steps passed by did not run.
  result.steps_executed = result.steps_succeeded + result.steps_failed;
  result.steps = std::move(records);
  result.variables = std::move(variables);
  result.duration_ms = elapsed_ms(started);
  result.success = result.steps_failed == 0;
  co_return result;
}

}  // namespace

boost::asio::awaitable<core::Result<WorkflowRunResult, BrowserError>> WorkflowExecutor::execute(
    std::shared_ptr<cdp::CdpClient> page, const proto::CompiledWorkflow& graph, proto::VariableScopes variables) const {
  // A top-level run is its own root. The graph and the executor are held by reference, so both
  // must outlive the returned awaitable.
  return execute_nested(std::move(page), graph, graph, std::move(variables));
}

boost::asio::awaitable<core::Result<WorkflowRunResult, BrowserError>> WorkflowExecutor::execute_nested(
    std::shared_ptr<cdp::CdpClient> page, const proto::CompiledWorkflow& root, const proto::CompiledWorkflow& graph,
    proto::VariableScopes variables) const {
  // Works on this run's own copy of the variables, so the filled-in defaults don't reach the
  // caller's scopes. A missing parameter ends the run before any node or status update.
  if (auto resolved = resolve_parameters(variables.parameters, graph.parameters); !resolved) {
    co_return core::Err(BrowserError::workflow_execution(resolved.error().display()));
  }
  const Clock::time_point started = Clock::now();
  if (!run_timeout) co_return co_await run_loop(*this, std::move(page), root, graph, std::move(variables), started);
  // The limit applies to each call of this method, so a nested workflow run through it gets a full
  // limit of its own. When it expires, the loop is dropped with its records and variables, and the
  // caller gets just the error.
  auto bounded =
      co_await core::async::with_timeout(*run_timeout, run_loop(*this, std::move(page), root, graph, std::move(variables), started));
  if (!bounded) {
    co_return core::Err(BrowserError::timeout(fmt::format("Workflow execution timed out after {}ms", run_timeout->count())));
  }
  co_return std::move(*bounded);
}

}  // namespace brindlecrest::browser::workflow
