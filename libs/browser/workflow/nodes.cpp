/*
 * Carries out one node of a workflow graph on a browser page over the DevTools protocol.
 * execute_node picks the step by the node's kind and awaits it: page steps send commands through
 * the shared client, Condition and Loop only choose the next node, and a workflow call runs
 * another graph through the executor. Steps report failure as a value in their result, and done
 * and on_element turn that result into the NodeOutput form the run loop takes. What later nodes
 * need is left in the run variables of NodeContext.
 */
#include "browser/workflow/nodes.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <fmt/format.h>

#include "browser/cdp/cdp_client.hpp"
#include "browser/cdp/page.hpp"
#include "browser/targeting/field_typing.hpp"
#include "browser/targeting/step_target.hpp"
#include "browser/targeting/wait_engine.hpp"
#include "browser/workflow/executor.hpp"
#include "browser/workflow/guarded_script.hpp"
#include "core/async/waiter.hpp"
#include "core/log/log.hpp"
#include "core/text.hpp"

namespace brindlecrest::browser::workflow {

namespace asio = boost::asio;
namespace log = core::log;
using namespace std::chrono_literals;
using core::json::Value;
using Clock = std::chrono::steady_clock;
using VoidResult = core::Result<void, BrowserError>;

namespace {

// The command's reply limit stays clear of the watchdog, so the watchdog alone decides.
constexpr auto kEvaluateReplyGrace = 5s;

// Left leaves the switch and shares the final return, so a value outside the listed cases is sent
// as "left" too.
std::string_view button_text(proto::MouseButton button) {
  switch (button) {
    case proto::MouseButton::Middle:
      return "middle";
    case proto::MouseButton::Right:
      return "right";
    case proto::MouseButton::Left:
      break;
  }
  return "left";
}

// The same word is the protocol's format parameter, the extension handed to the screenshot store
// and the "format" of the stored reference, so a change here reaches all three.
std::string_view format_text(proto::ImageFormat format) {
  switch (format) {
    case proto::ImageFormat::Jpeg:
      return "jpeg";
    case proto::ImageFormat::Webp:
      return "webp";
    case proto::ImageFormat::Png:
      break;
  }
  return "png";
}

// Without a button, as for a move, both "button" and "clickCount" are left out and `count` is
// ignored.
Value mouse_params(std::string_view type, targeting::Point p, std::optional<std::string_view> button, int count) {
  Value params = Value::empty_object();
  params.set("type", Value(type));
  params.set("x", Value(p.x));
  params.set("y", Value(p.y));
  if (button) {
    params.set("button", Value(*button));
    params.set("clickCount", Value(count));
  }
  return params;
}

asio::awaitable<VoidResult> mouse(const std::shared_ptr<cdp::CdpClient>& page, Value params) {
  // A move and a wheel turn are taken on the page's next frame; a press or release at once.
  const auto type = params.get_string("type").value_or("");
  // Worked out before `params` is moved into one of the sends below.
  const bool framed = type == "mouseMoved" || type == "mouseWheel";
  if (framed) {
    auto reply = co_await cdp::send_drawn(page, "Input.dispatchMouseEvent", std::move(params));
    if (!reply) co_return core::Err(std::move(reply).error());
    co_return core::Ok;
  }
  auto reply = co_await cdp::send_command(page, "Input.dispatchMouseEvent", std::move(params));
  if (!reply) co_return core::Err(std::move(reply).error());
  co_return core::Ok;
}

// The page's ready state once it is `wanted` ("complete", or "interactive" which "complete" also
// satisfies), or after at most 100 ms: the page's own readystatechange ends the wait between two
// checks instead of a timer that overshoots it.
asio::awaitable<std::optional<std::string>> ready_state(const std::shared_ptr<cdp::CdpClient>& page,
                                                        std::string_view wanted) {
  // Doubled braces are fmt's escape for a single brace; the one plain pair takes `wanted`, which
  // is not escaped for the script, so callers pass fixed words. A promise settles once, so a
  // listener that fires after the timer changes nothing.
  const std::string script =
      fmt::format("new Promise((done) => {{ const ok = () => document.readyState === 'complete' || "
                  "document.readyState === '{}'; if (ok()) return done(document.readyState); "
                  "const timer = setTimeout(() => done(document.readyState), 100); "
                  "document.addEventListener('readystatechange', () => {{ if (ok()) {{ clearTimeout(timer); "
                  "done(document.readyState); }} }}); }})",
                  wanted);
  auto value = co_await cdp::evaluate(page, script);
  // A failed evaluation and an answer that is not text both become "no state". Callers sleep on
  // that, since such an answer may come back at once and their loops would spin.
  if (!value || !value->is_string()) co_return std::nullopt;
  co_return value->string();
}

// Duration and NetworkIdle are plain sleeps here; DomStable first follows the ready state and then
// hands over to targeting::wait_for.
asio::awaitable<VoidResult> wait(const std::shared_ptr<cdp::CdpClient>& page, const proto::WaitKind& kind) {
  if (const auto* d = std::get_if<proto::WaitKind::Duration>(&kind.value)) {
    if (d->duration_ms != 0) co_await core::async::sleep_for(proto::saturating_ms(d->duration_ms));
    co_return core::Ok;
  }
  if (const auto* idle = std::get_if<proto::WaitKind::NetworkIdle>(&kind.value)) {
    // The sleep is capped at 5 s: a time-out of 30000 sleeps 5000 ms, one of 800 sleeps 800 ms.
    const std::uint64_t ms = std::min<std::uint64_t>(idle->timeout_ms, 5000);
    if (ms != 0) co_await core::async::sleep_for(std::chrono::milliseconds(ms));
    co_return core::Ok;
  }
  const auto limit = proto::saturating_ms(std::get<proto::WaitKind::DomStable>(kind.value).timeout_ms);
  const auto started = Clock::now();
  while (Clock::now() - started < limit) {
    const auto state = co_await ready_state(page, "complete");
    if (state == std::optional<std::string>("complete")) break;
    // The check itself waited for the page; only an unreadable answer sleeps.
    if (!state) co_await core::async::sleep_for(100ms);
  }
  // Reached even when the loop above ran out of time before "complete". It is given the full limit
  // again, not what is left of it, and unlike the loop its error fails the node.
  auto ready = co_await targeting::wait_for(page, limit);
  if (!ready) co_return core::Err(std::move(ready).error());
  co_return core::Ok;
}

// The fixed pause is the only wait after the command is accepted; the ready state is not consulted
// as it is in navigate_and_wait.
asio::awaitable<VoidResult> reload(const std::shared_ptr<cdp::CdpClient>& page) {
  auto reply = co_await cdp::send_command(page, "Page.reload", Value::empty_object());
  if (!reply) co_return core::Err(std::move(reply).error());
  co_await core::async::sleep_for(500ms);
  co_return core::Ok;
}

// A called workflow runs with fresh scopes holding only its inputs; on success its variables
// come back to the caller.
asio::awaitable<VoidResult> call_workflow(NodeContext& context, const proto::NodeKind::WorkflowCall& call) {
  const proto::CompiledWorkflow* called = nullptr;
  // The search uses the root's table, not one belonging to the current graph. The same root is
  // passed on to the nested run, so a call made inside a called workflow is resolved from that
  // table as well.
  if (auto it = context.root.dependencies.find(call.workflow_ref.workflow_id); it != context.root.dependencies.end()) {
    called = &it->second;
  }
  if (called == nullptr) {
    // Compilation refuses a bundle that lacks a called workflow, so this is a graph that was
    // compiled without its dependencies: running nothing would report a success never earned.
    co_return core::Err(BrowserError::workflow_execution(
        fmt::format("Sub-workflow {} is not loaded for this run", call.workflow_ref.workflow_id.text())));
  }
  proto::VariableScopes scopes;
  // Inputs become parameters, not variables, and are passed as written: no placeholder in them is
  // expanded here.
  for (const auto& [name, value] : call.input_parameters) scopes.set_parameter(name, value);
  auto result = co_await context.executor.execute_nested(context.page, context.root, *called, std::move(scopes));
  if (!result) co_return core::Err(std::move(result).error());
  // A nested run can return a result that is not a success. It is turned into an error before the
  // copy below, so a failed call brings none of its variables back to the caller.
  if (!result->success) {
    co_return core::Err(BrowserError::workflow_execution(fmt::format("Sub-workflow {} failed", called->id.text())));
  }
  // A caller's variable of the same name is overwritten.
  for (auto& [name, value] : result->variables.variables) context.variables.set_variable(name, std::move(value));
  co_return core::Ok;
}

}  // namespace

// Expands the URL, checks it, starts the navigation and then follows the ready state. Blank and
// refused addresses return before anything is sent to the page.
asio::awaitable<VoidResult> navigate_and_wait(const WorkflowExecutor& executor, std::shared_ptr<cdp::CdpClient> page,
                                              const proto::VariableScopes& variables, const std::string& url_template,
                                              const std::optional<std::string>& wait_until) {
  std::string url = variables.interpolate(url_template);
  if (core::is_blank(url)) {
    co_return core::Err(BrowserError::target_not_found("Navigate node requires a non-empty URL"));
  }
  // The check sees the expanded URL, the one the browser will open, so a placeholder cannot change
  // the address after it was approved. With no check set, this step is skipped.
  if (executor.address_check) {
    if (auto problem = executor.address_check(url)) co_return core::Err(BrowserError::permission_denied(*problem));
  }
  // The template is logged, which keeps the values of variables out of the log.
  log::debug(kExecutorLogTarget, "Navigating to URL via CDP", {{"url", url_template}});
  auto navigated = co_await cdp::navigate(page, std::move(url));
  if (!navigated) {
    BrowserError error = std::move(navigated).error();
    // The error names the node's URL as written, not what its placeholders became.
    if (error.kind() == BrowserError::Kind::Navigation) co_return core::Err(BrowserError::navigation(url_template, error.text()));
    co_return core::Err(std::move(error));
  }
  // Only "domcontentloaded", or no setting, accepts "interactive". Every other text, such as
  // "load", waits for "complete".
  const bool interactive_is_enough = wait_until.value_or("domcontentloaded") == "domcontentloaded";
  const auto started = Clock::now();
  // The time is tested between passes, so the wait can run past the limit by the length of one
  // pass. A page that is already ready leaves on the first pass.
  while (Clock::now() - started < executor.page_timeout) {
    const auto state = co_await ready_state(page, interactive_is_enough ? "interactive" : "complete");
    if (state == std::optional<std::string>("complete")) break;
    if (interactive_is_enough && state == std::optional<std::string>("interactive")) break;
    if (!state) co_await core::async::sleep_for(100ms);
  }
  co_return core::Ok;
}

asio::awaitable<VoidResult> scroll(std::shared_ptr<cdp::CdpClient> page, std::optional<double> dx,
                                   std::optional<double> dy) {
  Value params = Value::empty_object();
  params.set("type", Value("mouseWheel"));
  params.set("x", Value(200));
  params.set("y", Value(200));
  params.set("deltaX", Value::f64(dx.value_or(0.0)));
  // The default replaces only a missing value. With dx 100 and no dy the page moves 100 across and
  // 300 down; a purely sideways scroll needs an explicit dy of 0.
  params.set("deltaY", Value::f64(dy.value_or(300.0)));
  CO_RETURN_IF_ERROR(co_await mouse(page, std::move(params)));
  co_await core::async::sleep_for(200ms);
  co_return core::Ok;
}

// Locates the target once, then sends a move followed by one or two press and release pairs, with
// short pauses between the events. The first event that fails ends the step, so the later ones are
// not sent.
asio::awaitable<ElementResult> click_at(const WorkflowExecutor& executor, std::shared_ptr<cdp::CdpClient> page,
                                        const proto::VariableScopes& variables, const proto::NodeKind::Click& click) {
  auto resolved = co_await targeting::locate_step_target(page, variables, click.selector);
  if (!resolved) co_return core::Err(std::move(resolved).error());
  // The offset is drawn once and the point reused for every event, so a press and its release land
  // on the same spot. It is fixed before the optional wait below.
  const targeting::Point p = targeting::jitter_point(resolved->point, executor.pointer_jitter_px);
  if (click.wait_before_ms.value_or(0) > 0) co_await core::async::sleep_for(proto::saturating_ms(*click.wait_before_ms));
  // The move comes first so that the page can react to the pointer's arrival, for example with
  // hover styles, before the button goes down.
  CO_RETURN_IF_ERROR(co_await mouse(page, mouse_params("mouseMoved", p, std::nullopt, 0)));
  co_await core::async::sleep_for(15ms);
  const std::string_view button = button_text(click.mouse_button);
  if (click.click_type == proto::ClickType::Single) {
    CO_RETURN_IF_ERROR(co_await mouse(page, mouse_params("mousePressed", p, button, 1)));
    co_await core::async::sleep_for(35ms);
    CO_RETURN_IF_ERROR(co_await mouse(page, mouse_params("mouseReleased", p, button, 1)));
  } else {
    // Every click type but Single comes here. The second pair carries clickCount 2, which is how
    // the protocol marks a press as part of a double click; two pairs with count 1 would be two
    // single clicks.
    CO_RETURN_IF_ERROR(co_await mouse(page, mouse_params("mousePressed", p, button, 1)));
    co_await core::async::sleep_for(30ms);
    CO_RETURN_IF_ERROR(co_await mouse(page, mouse_params("mouseReleased", p, button, 1)));
    co_await core::async::sleep_for(40ms);
    CO_RETURN_IF_ERROR(co_await mouse(page, mouse_params("mousePressed", p, button, 2)));
    co_await core::async::sleep_for(30ms);
    CO_RETURN_IF_ERROR(co_await mouse(page, mouse_params("mouseReleased", p, button, 2)));
  }
  if (click.wait_after_ms.value_or(0) > 0) co_await core::async::sleep_for(proto::saturating_ms(*click.wait_after_ms));
  co_return resolved->fallback;
}

// Moves to the located point itself, without the jitter of click_at, and then gives the page 100
// ms to show what the hover opens.
asio::awaitable<ElementResult> hover(std::shared_ptr<cdp::CdpClient> page, const proto::VariableScopes& variables,
                                     const proto::SelectorConfig& selector) {
  auto resolved = co_await targeting::locate_step_target(page, variables, selector);
  if (!resolved) co_return core::Err(std::move(resolved).error());
  CO_RETURN_IF_ERROR(co_await mouse(page, mouse_params("mouseMoved", resolved->point, std::nullopt, 0)));
  co_await core::async::sleep_for(100ms);
  co_return resolved->fallback;
}

// Checks the grant, sends the guarded script in a race against the watchdog, and then tells apart
// four outcomes: time-out, failed command, exception in the script, and value. Only the last one
// touches the variables.
asio::awaitable<core::Result<Value, BrowserError>> evaluate_script(const WorkflowExecutor& executor,
                                                                   std::shared_ptr<cdp::CdpClient> page,
                                                                   proto::VariableScopes& variables,
                                                                   const proto::NodeKind::Evaluate& evaluate) {
  using namespace asio::experimental::awaitable_operators;
  // The capability is demanded only when a grant is set; without one the script goes ahead.
  if (executor.capability_grant && !executor.capability_grant->contains(proto::Capability::evaluate_script())) {
    co_return core::Err(
        BrowserError::workflow_execution("Permission denied: EvaluateScript capability not granted for this workflow"));
  }
  Value params = Value::empty_object();
  params.set("expression", Value(guarded_expression(evaluate.expression, variables)));
  params.set("returnByValue", Value(true));
  // A script that answers a promise is waited for, so its settled value is what comes back, and
  // the time it takes counts against the watchdog.
  params.set("awaitPromise", Value(true));
  const auto limit = executor.page_timeout;
  // The first of the two to finish cancels the other. Index 0 is the reply, index 1 the watchdog;
  // a failed command is also a reply, so it ends the race at once instead of waiting out the
  // limit.
  auto raced = co_await (page->send_with_timeout("Runtime.evaluate", std::move(params), limit + kEvaluateReplyGrace) ||
                         core::async::sleep_for(limit));
  if (raced.index() == 1) {
    log::warn(kExecutorLogTarget, "Evaluate watchdog timeout reached. Sending Runtime.terminateExecution to CDP");
    (void)co_await cdp::send_command(page, "Runtime.terminateExecution", Value::empty_object());
    co_return core::Err(BrowserError::timeout(
        fmt::format("JavaScript evaluation timed out after {}ms (watchdog terminated execution)", limit.count())));
  }
  auto reply = std::get<0>(std::move(raced));
  if (!reply) co_return core::Err(std::move(reply).error());
  // The protocol delivers an exception inside a reply that otherwise succeeded, so the test above
  // does not catch it.
  if (auto thrown = cdp::exception_message(*reply)) {
    co_return core::Err(BrowserError::workflow_execution("JavaScript evaluation threw: " + *thrown));
  }
  // Stays null when the reply carries no "value", as for a script that ends in undefined.
  Value value;
  if (const Value* result = reply->find("result")) {
    if (const Value* v = result->find("value")) value = *v;
  }
  if (evaluate.return_variable) {
    // The path's keys are joined into one flat name: the keys "user" and "id" set the variable
    // "user.id". An empty path sets nothing.
    std::string name;
    for (std::size_t i = 0; i < evaluate.return_variable->keys.size(); ++i) {
      if (i != 0) name += '.';
      name += evaluate.return_variable->keys[i];
    }
    if (!name.empty()) variables.set_variable(std::move(name), value);
  }
  // The value is returned even when it was stored, so the run loop can record it for the node.
  co_return value;
}

// Clip mode without a rectangle adds nothing beyond the format, so it asks for the same picture as
// a mode that has no branch here.
Value screenshot_params(const proto::NodeKind::Screenshot& shot) {
  Value params = Value::empty_object();
  params.set("format", Value(format_text(shot.format)));
  if (shot.mode == proto::ScreenshotMode::FullPage) {
    params.set("captureBeyondViewport", Value(true));
  } else if (shot.mode == proto::ScreenshotMode::Clip && shot.clip) {
    Value clip = Value::empty_object();
    clip.set("x", Value::f64(shot.clip->x));
    clip.set("y", Value::f64(shot.clip->y));
    clip.set("width", Value::f64(shot.clip->width));
    clip.set("height", Value::f64(shot.clip->height));
    // A scale of 1 is filled in because the protocol requires the field in every clip.
    clip.set("scale", Value::f64(shot.clip->scale.value_or(1.0)));
    params.set("clip", std::move(clip));
  }
  return params;
}

// Keeps the image in "last_screenshot" when it is small enough and otherwise stores it. That
// variable therefore holds either a text or an object with "file", "bytes" and "format", and a
// reader must handle both.
asio::awaitable<VoidResult> capture_screenshot(const WorkflowExecutor& executor, std::shared_ptr<cdp::CdpClient> page,
                                               proto::VariableScopes& variables, const std::string& step_id,
                                               const proto::NodeKind::Screenshot& shot) {
  auto reply = co_await cdp::capture_screenshot(page, screenshot_params(shot));
  if (!reply) co_return core::Err(std::move(reply).error());
  std::string data;
  if (const Value* d = reply->find("data"); d != nullptr && d->is_string()) data = d->string();
  const auto& limits = executor.screenshots;
  // Sizes here count base64 characters, about four for every three bytes of image: the default
  // limit of 2 MiB holds a picture of about 1.5 MiB. A text of exactly the limit still stays
  // inline.
  if (data.size() <= limits.max_inline_bytes) {
    variables.set_variable("last_screenshot", Value(std::move(data)));
    co_return core::Ok;
  }
  // A full page can be tens of megabytes; it goes to a file of the run and the variable names it.
  if (!limits.store) {
    co_return core::Err(BrowserError::workflow_execution(fmt::format(
        "Screenshot of {} bytes exceeds the {} bytes a run variable may hold", data.size(), limits.max_inline_bytes)));
  }
  auto stored = limits.store->store(step_id, format_text(shot.format), data);
  // The variable is set only after the store succeeded, so on failure it keeps the value of an
  // earlier screenshot, if any.
  if (!stored) co_return core::Err(std::move(stored).error());
  Value reference = Value::empty_object();
  reference.set("file", Value(std::move(*stored)));
  reference.set("bytes", Value(static_cast<std::uint64_t>(data.size())));
  reference.set("format", Value(format_text(shot.format)));
  variables.set_variable("last_screenshot", std::move(reference));
  co_return core::Ok;
}

namespace {

// A step's own result as the run loop records it.
asio::awaitable<core::Result<NodeOutput, BrowserError>> done(asio::awaitable<VoidResult> step) {
  // The step was created suspended and starts running only here.
  auto r = co_await std::move(step);
  if (!r) co_return core::Err(std::move(r).error());
  co_return NodeOutput{};
}

// The same as done for steps on an element, but it keeps the fallback the step reports.
asio::awaitable<core::Result<NodeOutput, BrowserError>> on_element(asio::awaitable<ElementResult> step) {
  auto r = co_await std::move(step);
  if (!r) co_return core::Err(std::move(r).error());
  co_return NodeOutput{std::nullopt, *r};
}

}  // namespace

// Tests the kinds one after another. The caller must clear next_override between visits, because
// kinds other than Condition and Loop leave it untouched.
asio::awaitable<core::Result<NodeOutput, BrowserError>> execute_node(NodeContext& context,
                                                                     const proto::CompiledNode& node) {
  const auto& kind = node.kind;
  const WorkflowExecutor& executor = context.executor;
  if (kind.get_if<proto::NodeKind::Start>()) co_return NodeOutput{};
  if (const auto* n = kind.get_if<proto::NodeKind::Navigate>()) {
    // The coroutine keeps references into the node and the context, so both must outlive this
    // visit.
    auto step = navigate_and_wait(executor, context.page, context.variables, n->url, n->wait_until);
    co_return co_await done(std::move(step));
  }
  if (const auto* n = kind.get_if<proto::NodeKind::Click>()) {
    auto step = click_at(executor, context.page, context.variables, *n);
    co_return co_await on_element(std::move(step));
  }
  if (const auto* n = kind.get_if<proto::NodeKind::TypeText>()) {
    auto step = targeting::type_into_field(executor.pointer_jitter_px, context.page, n->text, context.variables,
                                           n->selector, n->delay_ms, n->clear_before_typing.value_or(false));
    co_return co_await on_element(std::move(step));
  }
  if (const auto* n = kind.get_if<proto::NodeKind::Wait>()) {
    auto step = wait(context.page, n->wait);
    co_return co_await done(std::move(step));
  }
  if (const auto* n = kind.get_if<proto::NodeKind::Condition>()) {
    const bool holds = evaluate_condition(n->condition, context.variables);
    // The outer optional is set for either branch, so a branch without a target ends the run
    // instead of looking as if no choice had been made.
    context.next_override = holds ? node.on_true : node.on_false;
    co_return NodeOutput{};
  }
  if (const auto* n = kind.get_if<proto::NodeKind::Loop>()) {
    // Also updates the loop's counter and variables, so each visit of a Loop node counts as one
    // step of the loop.
    context.next_override = loop_step(node, n->loop, context.variables, context.counters);
    co_return NodeOutput{};
  }
  if (const auto* n = kind.get_if<proto::NodeKind::Screenshot>()) {
    auto step = capture_screenshot(executor, context.page, context.variables, node.id.text(), *n);
    co_return co_await done(std::move(step));
  }
  if (const auto* n = kind.get_if<proto::NodeKind::Evaluate>()) {
    auto value = co_await evaluate_script(executor, context.page, context.variables, *n);
    if (!value) co_return core::Err(std::move(value).error());
    co_return NodeOutput{std::move(*value), std::nullopt};
  }
  if (kind.get_if<proto::NodeKind::Reload>()) {
    auto step = reload(context.page);
    co_return co_await done(std::move(step));
  }
  if (const auto* n = kind.get_if<proto::NodeKind::Hover>()) {
    auto step = hover(context.page, context.variables, n->selector);
    co_return co_await on_element(std::move(step));
  }
  if (const auto* n = kind.get_if<proto::NodeKind::Scroll>()) {
    auto step = scroll(context.page, n->relative_x, n->relative_y);
    co_return co_await done(std::move(step));
  }
  // WorkflowCall is what remains after the tests above. A new kind needs its own branch before
  // this line, or std::get throws std::bad_variant_access.
  auto step = call_workflow(context, std::get<proto::NodeKind::WorkflowCall>(kind.value));
  co_return co_await done(std::move(step));
}

}  // namespace brindlecrest::browser::workflow
