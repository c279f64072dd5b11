#pragma once

// Runs one compiled workflow graph on one page, node by node: policy time-outs, retries with
// back-off, continue-on-error, branches and loops, nested calls of the workflows it depends on,
// and a status update per node visit through an optional sink.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "browser/browser_error.hpp"
#include "browser/workflow/screenshot.hpp"
#include "core/async/cancellation.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"
#include "proto/capability.hpp"
#include "proto/compile.hpp"
#include "proto/target.hpp"
#include "proto/variable_scopes.hpp"

namespace brindlecrest::browser::cdp {
class CdpClient;
}

namespace brindlecrest::browser::workflow {

inline constexpr std::string_view kExecutorLogTarget = "brindlecrest_browser::workflow_executor";
// Visits one run may make before it is stopped as runaway; every loop pass counts.
inline constexpr std::uint64_t kMaxStepsPerRun = 10'000;

// A disabled node is Skipped: one update, no Running before it.
enum class NodeRunStatus : std::uint8_t { Running, Success, Failed, Skipped };
// "running", "success", "failed", "skipped".
std::string_view status_text(NodeRunStatus status);
// "Start", "Navigate", ... "WorkflowCall".
std::string_view node_type_name(proto::NodeType type);

struct NodeStatusUpdate {
  std::string workflow_id;
  std::string step_id;
  std::string node_type;
  std::optional<std::string> error;  // only with Failed
  std::uint64_t timestamp_ms = 0;
  std::uint64_t duration_ms = 0;  // 0 for Running
  NodeRunStatus status = NodeRunStatus::Running;
  // With Failed: the final error's kind, and the retries made before it.
  std::optional<BrowserError::Kind> error_kind;
  std::uint32_t retries = 0;
  // With Success: an Evaluate's value; how an element step found its element when it was not
  // by the selector it names.
  std::optional<core::json::Value> output;
  std::optional<proto::TargetFallback> target_fallback;
};

struct StepRecord {
  std::string step_id;
  std::string node_type;
  std::optional<std::string> error;
  std::uint64_t duration_ms = 0;
  NodeRunStatus status = NodeRunStatus::Success;
  std::optional<core::json::Value> output;
  std::optional<proto::TargetFallback> target_fallback;
};

struct WorkflowRunResult {
  std::string workflow_id;
  std::vector<StepRecord> steps;
  proto::VariableScopes variables;
  std::uint64_t total_nodes = 0;
  std::uint64_t steps_executed = 0;  // visits that ran: `steps` without the skipped ones
  std::uint64_t steps_succeeded = 0;
  std::uint64_t steps_failed = 0;
  std::uint64_t duration_ms = 0;
  bool success = true;
};

// Called synchronously on the run's task; must return quickly.
using EventSink = std::shared_ptr<const std::function<void(NodeStatusUpdate)>>;

// The executor's settings; read-only while runs use it, so one executor may serve nested runs.
struct WorkflowExecutor {
  // Consulted between nodes and before each retry.
  std::optional<core::async::CancellationToken> cancellation;
  EventSink event_sink;
  std::optional<std::chrono::milliseconds> run_timeout;
  double pointer_jitter_px = 1.5;
  // When present, Evaluate nodes need EvaluateScript in it.
  std::optional<proto::CapabilitySet> capability_grant;
  // When set, a Navigate opens only an address this finds no problem with, judged after its
  // values are filled in; the problem is the step's error.
  std::function<std::optional<std::string>(std::string_view url)> address_check;
  // When set, asked after each node: a document the run's page was refused meanwhile (where the
  // page was sent on to, by a redirect, a script or a click) fails the node with these words.
  std::function<std::optional<std::string>()> refused_documents;
  // When set, awaited after each Navigate and Click node, before refused_documents is asked: the
  // navigation the node set going has had its moment to begin.
  std::function<boost::asio::awaitable<void>()> settle_documents;
  // When set, awaited before each node that reads or acts on the page (all but Start, Navigate,
  // Condition, Loop and WorkflowCall): words that say the page is where the run may not read fail
  // the node unrun, with no retry.
  std::function<boost::asio::awaitable<std::optional<std::string>>()> judge_page;
  std::chrono::milliseconds page_timeout{30'000};
  // One unit of the retry back-off (1, 2, 3, 4, then 5 units); tests shorten it.
  std::chrono::milliseconds backoff_unit{1'000};
  ScreenshotLimits screenshots;

  WorkflowExecutor with_cancellation(core::async::CancellationToken token) &&;
  WorkflowExecutor with_event_sink(EventSink sink) &&;

  // Resolves the graph's declared parameters into `variables`, then runs the graph from its
  // start node. A run that ends on a failed node or on cancellation is a result; only parameter
  // resolution, a missing step, the step limit and the run time-out are errors.
  boost::asio::awaitable<core::Result<WorkflowRunResult, BrowserError>> execute(
      std::shared_ptr<cdp::CdpClient> page, const proto::CompiledWorkflow& graph,
      proto::VariableScopes variables) const;

  // A called workflow: `root` is the graph whose dependency table calls resolve against, at
  // any depth (compilation keeps the table flat on the root).
  boost::asio::awaitable<core::Result<WorkflowRunResult, BrowserError>> execute_nested(
      std::shared_ptr<cdp::CdpClient> page, const proto::CompiledWorkflow& root, const proto::CompiledWorkflow& graph,
      proto::VariableScopes variables) const;
};

// The back-off before retry `attempt` in units: 1 for 0, the attempt below 5, else 5.
std::uint64_t retry_backoff_secs(std::uint32_t attempt);
// Wall-clock milliseconds since the epoch, 0 before it.
std::uint64_t now_unix_ms();

}  // namespace brindlecrest::browser::workflow
