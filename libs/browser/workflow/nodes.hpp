#pragma once

// What one node visit does on the page. The run loop owns time-outs and retries; a node may be
// dropped at any suspension point, and never retries by itself.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "browser/browser_error.hpp"
#include "browser/workflow/conditions.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"
#include "proto/compile.hpp"
#include "proto/target.hpp"
#include "proto/variable_scopes.hpp"

namespace brindlecrest::browser::cdp {
class CdpClient;
}

namespace brindlecrest::browser::workflow {

struct WorkflowExecutor;

// The run state a node may read and change.
struct NodeContext {
  const WorkflowExecutor& executor;
  std::shared_ptr<cdp::CdpClient> page;
  const proto::CompiledWorkflow& root;   // whose dependency table calls use
  const proto::CompiledWorkflow& graph;  // the graph being run
  proto::VariableScopes& variables;
  LoopCounters& counters;
  // Set by Condition and Loop: where the run goes next (an empty inner value ends the run).
  std::optional<std::optional<proto::StepId>> next_override;
};

// What a node visit hands back besides success: an Evaluate's value, and for a step on an
// element, how it found the element when it was not by the selector it names.
struct NodeOutput {
  std::optional<core::json::Value> value;
  std::optional<proto::TargetFallback> fallback;
};

boost::asio::awaitable<core::Result<NodeOutput, BrowserError>> execute_node(NodeContext& context,
                                                                            const proto::CompiledNode& node);

// Navigation, then polling "document.readyState" every 100 ms until it is "complete" (or
// "interactive" for "domcontentloaded", the default) or the page time-out passes, which is no
// error.
boost::asio::awaitable<core::Result<void, BrowserError>> navigate_and_wait(const WorkflowExecutor& executor,
                                                                           std::shared_ptr<cdp::CdpClient> page,
                                                                           const proto::VariableScopes& variables,
                                                                           const std::string& url_template,
                                                                           const std::optional<std::string>& wait_until);

// A wheel event at (200, 200), 0 and 300 px when not given, then 200 ms.
boost::asio::awaitable<core::Result<void, BrowserError>> scroll(std::shared_ptr<cdp::CdpClient> page,
                                                                std::optional<double> dx, std::optional<double> dy);

// Both answer how the element was found when it was not by the selector it names.
using ElementResult = core::Result<std::optional<proto::TargetFallback>, BrowserError>;
boost::asio::awaitable<ElementResult> click_at(const WorkflowExecutor& executor, std::shared_ptr<cdp::CdpClient> page,
                                               const proto::VariableScopes& variables,
                                               const proto::NodeKind::Click& click);

boost::asio::awaitable<ElementResult> hover(std::shared_ptr<cdp::CdpClient> page,
                                            const proto::VariableScopes& variables,
                                            const proto::SelectorConfig& selector);

// The expression's value, kept under the return variable when one is named. Variables reach
// the script only as arguments. The watchdog is the one deadline: the browser is not given a
// limit of its own, and the command's reply limit is longer than the watchdog.
boost::asio::awaitable<core::Result<core::json::Value, BrowserError>> evaluate_script(
    const WorkflowExecutor& executor, std::shared_ptr<cdp::CdpClient> page, proto::VariableScopes& variables,
    const proto::NodeKind::Evaluate& evaluate);

// The parameters of "Page.captureScreenshot" for a node.
core::json::Value screenshot_params(const proto::NodeKind::Screenshot& screenshot);

boost::asio::awaitable<core::Result<void, BrowserError>> capture_screenshot(const WorkflowExecutor& executor,
                                                                            std::shared_ptr<cdp::CdpClient> page,
                                                                            proto::VariableScopes& variables,
                                                                            const std::string& step_id,
                                                                            const proto::NodeKind::Screenshot& shot);

}  // namespace brindlecrest::browser::workflow
