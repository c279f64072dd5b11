/*
 * Runs one macro step against a live page and reports whatever happens as a result record.
 * execute_action fills in the identifying fields, answers a disabled step at once, and otherwise
 * passes the step to run_kind, which picks a coroutine by payload type. Those coroutines share one
 * convention: they return an error, or an optional fallback that is set when the target was found
 * by other means than the step names. execute_action then turns the error into text and a
 * category, or copies the fallback, and logs the outcome. The script, sleep and category helpers
 * at the end touch no browser, so they can be called on their own.
 */
#include "browser/macro/macro_runner.hpp"

#include <chrono>

#include <fmt/format.h>

#include "browser/cdp/cdp_client.hpp"
#include "browser/cdp/page.hpp"
#include "browser/macro/keyboard_actions.hpp"
#include "browser/macro/mouse_actions.hpp"
#include "browser/targeting/page_script.hpp"
#include "browser/targeting/typing.hpp"
#include "browser/targeting/wait_engine.hpp"
#include "core/async/waiter.hpp"
#include "core/log/log.hpp"
#include "core/text.hpp"
#include "proto/target.hpp"

namespace brindlecrest::browser::macro {

namespace detail {
extern const unsigned char kExtractTextBytes[];
extern const std::size_t kExtractTextSize;
}  // namespace detail

namespace {

using namespace std::chrono_literals;
using core::json::Value;
using proto::MacroActionType;
using proto::MacroStepPayload;
using Clock = std::chrono::steady_clock;
using StepResult = ActionResult;
using NoFallback = std::optional<proto::TargetFallback>;
namespace log = core::log;

// Both defaults apply only when a step gives 0 as its time-out; 0 never means "do not wait" or
// "wait for ever".
constexpr std::uint32_t kNavigateWaitMs = 10'000;
constexpr std::uint32_t kElementWaitMs = 5'000;
constexpr auto kReadyPoll = 100ms;
// A wheel event needs a position even when the step names no element, so such a scroll is sent to
// this point of the viewport.
constexpr Point kUntargetedScroll{500, 500};

// Truncates to whole milliseconds, so a step that took 0.9 ms reports 0. The steady clock keeps a
// change of system time from distorting the figure.
std::uint64_t whole_ms_since(Clock::time_point start) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

void log_executing(std::uint64_t index, const proto::MacroStep& step) {
  log::debug(kRunnerLogTarget, "Executing macro step",
             {{"step_index", index}, {"step_id", step.id}, {"action_type", step.payload.name()}});
}

void log_skipped(std::uint64_t index, const proto::MacroStep& step) {
  log::debug(kRunnerLogTarget, "Skipping disabled macro action", {{"step_index", index}, {"step_id", step.id}});
}

std::string_view fallback_name(proto::TargetFallback f) {
  return f == proto::TargetFallback::Anchor ? "anchor" : "recorded_point";
}

// Picks the level from the outcome: info for a success through a fallback, debug for a plain
// success, warn for a failed optional step, error for other failures. Being optional changes only
// the level here; the result still says the step failed.
void log_outcome(std::uint64_t index, const proto::MacroStep& step, std::uint64_t duration_ms,
                 const std::optional<std::string>& error, std::optional<proto::TargetFallback> fallback) {
  if (!error && fallback) {
    // Not what the step names: said where people look, not only at debug level.
    log::info(kRunnerLogTarget, "Macro step succeeded through a fallback",
              {{"step_index", index},
               {"step_id", step.id},
               {"duration_ms", duration_ms},
               {"target_fallback", fallback_name(*fallback)}});
  } else if (!error) {
    log::debug(kRunnerLogTarget, "Macro step succeeded",
               {{"step_index", index}, {"step_id", step.id}, {"duration_ms", duration_ms}});
  } else if (step.is_optional) {
    log::warn(kRunnerLogTarget, "Optional macro step failed (continuing)",
              {{"step_index", index}, {"step_id", step.id}, {"error", *error}});
  } else {
    log::error(kRunnerLogTarget, "Macro step failed", {{"step_index", index}, {"step_id", step.id}, {"error", *error}});
  }
}

void log_navigation_wait(const std::string& url, std::uint32_t limit_ms, const BrowserError& error) {
  const std::string text = error.display();
  log::warn(kRunnerLogTarget, "Post-navigation wait timed out or failed; proceeding with execution",
            {{"url", url}, {"timeout_ms", limit_ms}, {"error", text}});
}

// The level is checked first because the value would otherwise be serialized for each extraction,
// even with debug logging off.
void log_extracted(const Value& value) {
  if (!log::enabled(log::Level::kDebug, kRunnerLogTarget)) return;
  const std::string text = core::json::write_compact(value);
  log::debug(kRunnerLogTarget, "EXTRACT_TEXT completed", {{"extracted", text}});
}

// "interactive" is enough: the document is parsed by then, while images and other subresources may
// still be loading. A value that is not a string counts as not ready.
bool ready_state(const Value& v) {
  const std::string* s = v.if_string();
  return s && (*s == "complete" || *s == "interactive");
}

Value wheel_params(Point p, const MacroStepPayload::Scroll& s) {
  Value v = Value::empty_object();
  v.set("type", Value("mouseWheel"));
  v.set("x", Value(p.x));
  v.set("y", Value(p.y));
  v.set("deltaX", Value(s.delta_x));
  v.set("deltaY", Value(s.delta_y));
  return v;
}

// Trims the address before variables are filled in and checks for emptiness afterwards, so an
// address that fills in to nothing is refused before the browser is contacted. That refusal is a
// TargetNotFound error, yet error_category reports it as NavigationError because it looks at the
// Navigate kind first.
boost::asio::awaitable<StepResult> navigate_step(std::shared_ptr<cdp::CdpClient> client,
                                                 const MacroStepPayload::Navigate& step, std::uint32_t step_timeout_ms,
                                                 const TemplateVariables& variables) {
  const std::string named(core::trim_white_space(step.url));
  std::string url = interpolate_variables(named, variables);
  if (url.empty()) co_return core::Err(BrowserError::target_not_found("Navigate URL cannot be empty"));
  auto navigated = co_await cdp::navigate(client, std::move(url));
  if (!navigated) {
    BrowserError e = std::move(navigated).error();
    // Error texts name the address as written: filled-in values may be a profile's own.
    if (e.kind() == BrowserError::Kind::Navigation) e = BrowserError::navigation(named, e.text());
    co_return core::Err(std::move(e));
  }
  // The readyState poll and the wait after it each get this whole limit, one after the other. With
  // a step time-out of 0 each may use 10,000 ms, so a slow page can hold the step for about 20
  // seconds after navigation.
  const std::uint32_t limit_ms = step_timeout_ms == 0 ? kNavigateWaitMs : step_timeout_ms;
  const auto limit = std::chrono::milliseconds(limit_ms);
  const auto start = Clock::now();
  // A failed evaluate is treated like "not ready yet" and tried again after 100 ms. Running out of
  // time here is no error either; control just moves on to the next wait.
  while (Clock::now() - start < limit) {
    auto state = co_await cdp::evaluate(client, "document.readyState");
    if (state && ready_state(*state)) break;
    co_await core::async::sleep_for(kReadyPoll);
  }
  // A page that never settles only gives a warning, and the step still succeeds. Only the
  // navigation itself can make it fail; a later step that needs an element does its own looking.
  auto ready = co_await targeting::wait_for(client, limit);
  if (!ready) log_navigation_wait(named, limit_ms, ready.error());
  co_return NoFallback{};
}

// With a selector, the wheel event goes to the point found for the target, without the jitter that
// clicks and hovers add. A selector that cannot be resolved fails the step rather than scrolling
// at the default point.
boost::asio::awaitable<StepResult> scroll_step(std::shared_ptr<cdp::CdpClient> client,
                                               const MacroStepPayload::Scroll& step) {
  Point point = kUntargetedScroll;
  NoFallback fallback;
  if (step.selector) {
    auto resolved = co_await require_target(client, step.selector);
    if (!resolved) co_return core::Err(std::move(resolved).error());
    point = resolved->point;
    fallback = resolved->fallback;
  }
  auto sent = co_await cdp::send_drawn(client, "Input.dispatchMouseEvent", wheel_params(point, step));
  if (!sent) co_return core::Err(std::move(sent).error());
  co_return fallback;
}

boost::asio::awaitable<StepResult> sleep_step(const MacroStepPayload::Sleep& step) {
  // A random number is drawn only when there is jitter to apply; sleep_duration_ms ignores r
  // otherwise.
  const double r = step.jitter_ms.value_or(0) != 0 ? targeting::random_unit() : 0.0;
  const std::uint64_t ms = sleep_duration_ms(step, r);
  if (ms > 0) co_await core::async::sleep_for(std::chrono::milliseconds(ms));
  co_return NoFallback{};
}

targeting::WaitCondition visible(const proto::TriSelector& selector) {
  return {targeting::WaitCondition::ElementVisible{proto::TargetDefinition::from_tri_selector(selector)}};
}

boost::asio::awaitable<StepResult> wait_element_step(std::shared_ptr<cdp::CdpClient> client,
                                                     const MacroStepPayload::WaitElement& step) {
  // The limit comes from the payload's own time-out, not from the step's general one that Navigate
  // uses.
  const std::uint32_t limit_ms = step.timeout_ms == 0 ? kElementWaitMs : step.timeout_ms;
  const targeting::WaitCondition condition = visible(step.selector);
  auto waited = co_await targeting::wait_until(client, condition, std::chrono::milliseconds(limit_ms));
  if (waited) co_return NoFallback{};
  // An element that exists but never became visible is a failure too; nothing is drawn over
  // the user's page to look for it.
  co_return core::Err(BrowserError::timeout(
      fmt::format("Timed out waiting for element after {}ms: {}", limit_ms, proto::debug_string(step.selector))));
}

// A non-null answer from the page script ends the step, and an empty string counts as found text.
// Null leads to a second lookup through require_target, which either supplies a precise error or
// succeeds and reports the fallback it used.
boost::asio::awaitable<StepResult> extract_text_step(std::shared_ptr<cdp::CdpClient> client,
                                                     const MacroStepPayload::ExtractText& step) {
  std::string script = extract_text_script(step.selector);
  auto value = co_await cdp::evaluate(client, std::move(script));
  if (!value) co_return core::Err(std::move(value).error());
  log_extracted(*value);
  if (!value->is_null()) co_return NoFallback{};
  // Nothing named was found: target resolution says why (or finds it where the plain lookup
  // does not look, and says how).
  const std::optional<proto::TriSelector> named = step.selector;
  auto located = co_await require_target(client, named);
  if (!located) co_return core::Err(std::move(located).error());
  co_return located->fallback;
}

// Tests the payload alternatives one after another and awaits the matching coroutine. step and
// variables are references held across suspension, so the caller must keep both alive until the
// awaitable finishes.
boost::asio::awaitable<StepResult> run_kind(std::shared_ptr<cdp::CdpClient> client, const proto::MacroStep& step,
                                            const TemplateVariables& variables) {
  const auto& p = step.payload.value;
  if (const auto* s = std::get_if<MacroStepPayload::Navigate>(&p)) {
    co_return co_await navigate_step(client, *s, step.timeout_ms, variables);
  }
  if (const auto* s = std::get_if<MacroStepPayload::Click>(&p)) co_return co_await mouse_action(client, s->selector, 1);
  if (const auto* s = std::get_if<MacroStepPayload::DoubleClick>(&p)) {
    co_return co_await mouse_action(client, s->selector, 2);
  }
  // A hover is only the pointer move that clicks begin with; no button event follows.
  if (const auto* s = std::get_if<MacroStepPayload::Hover>(&p)) {
    const std::optional<proto::TriSelector> selector = s->selector;
    auto moved = co_await move_to_target(client, selector);
    if (!moved) co_return core::Err(std::move(moved).error());
    co_return moved->fallback;
  }
  if (const auto* s = std::get_if<MacroStepPayload::TypeText>(&p)) {
    co_return co_await type_text_step(client, *s, variables);
  }
  if (const auto* s = std::get_if<MacroStepPayload::Keypress>(&p)) co_return co_await keypress_step(client, *s);
  if (const auto* s = std::get_if<MacroStepPayload::Scroll>(&p)) co_return co_await scroll_step(client, *s);
  if (const auto* s = std::get_if<MacroStepPayload::Sleep>(&p)) co_return co_await sleep_step(*s);
  if (const auto* s = std::get_if<MacroStepPayload::WaitElement>(&p)) co_return co_await wait_element_step(client, *s);
  // ExtractText is taken as the last remaining alternative. A payload kind added to the variant
  // needs its own branch above, or std::get throws std::bad_variant_access here.
  const auto& extract = std::get<MacroStepPayload::ExtractText>(p);
  co_return co_await extract_text_step(client, extract);
}

}  // namespace

// Both selectors are turned into JavaScript string literals before they are put into the script,
// so quotes or backslashes in them cannot break its syntax. The view of the embedded script is
// made once, on the first call.
std::string extract_text_script(const proto::TriSelector& selector) {
  static const std::string_view kScript = targeting::embedded_text(detail::kExtractTextBytes, detail::kExtractTextSize);
  const std::string primary = targeting::js_string_literal(selector.primary_selector);
  const std::string xpath = targeting::js_string_literal(selector.fallback_xpath);
  return targeting::fill_script(kScript,
                                {{"__PRIMARY__", primary}, {"__XPATH__", xpath}, {"__LOOKUP__", targeting::lookup_fragment()}});
}

// Spreads the jitter evenly around the duration: the result lies between d - j/2 and d + j/2. With
// d = 1000 and j = 200, r = 0.25 gives 1050 - 100 = 950 and r = 0.75 gives 1150 - 100 = 1050.
std::uint64_t sleep_duration_ms(const MacroStepPayload::Sleep& sleep, double r) {
  const std::uint64_t d = sleep.duration_ms;
  const std::uint64_t j = sleep.jitter_ms.value_or(0);
  if (j == 0) return d;
  const std::uint64_t t = d + static_cast<std::uint64_t>(r * static_cast<double>(j));
  // The values are unsigned, so subtracting more than t would wrap to an enormous sleep. With d =
  // 10, j = 100 and r = 0.25, t is 35, less than 50, and the plain 10 is used.
  return t >= j / 2 ? t - j / 2 : d;
}

// The order of the tests decides the category. A navigation that times out is Timeout, not
// NavigationError, and typing into a missing field is SelectorError although TypeText otherwise
// falls to RuntimeError.
proto::MacroErrorCategory error_category(MacroActionType kind, const BrowserError& error) {
  using C = proto::MacroErrorCategory;
  if (error.kind() == BrowserError::Kind::Timeout) return C::Timeout;
  if (kind == MacroActionType::Navigate) return C::NavigationError;
  if (error.kind() == BrowserError::Kind::TargetNotFound) return C::SelectorError;
  switch (kind) {
    case MacroActionType::Click:
    case MacroActionType::DoubleClick:
    case MacroActionType::Hover:
    case MacroActionType::WaitElement:
    case MacroActionType::ExtractText: return C::SelectorError;
    default: return C::RuntimeError;
  }
}

// Errors from the step's coroutine end up in the result and are not passed on, so callers must
// look at success. step and variables must outlive the awaitable, while the shared pointer keeps
// the client alive.
boost::asio::awaitable<proto::MacroStepResult> execute_action(std::shared_ptr<cdp::CdpClient> client,
                                                              const proto::MacroStep& step, std::uint64_t step_index,
                                                              std::optional<std::uint32_t> order,
                                                              std::optional<std::string> macro_id,
                                                              const TemplateVariables& variables) {
  const auto start = Clock::now();
  proto::MacroStepResult result;
  result.step_index = step_index;
  result.action_id = step.id;
  result.action_type = step.payload.type();
  // An order given by the caller wins over the recorded one, even when it is 0.
  result.step_order = order.value_or(step.order);
  result.macro_id = std::move(macro_id);
  result.execution_attempt = 1;
  log_executing(step_index, step);
  // Leaves before run_kind, so a disabled step sends no command and its result carries neither an
  // error nor a fallback.
  if (step.is_disabled) {
    log_skipped(step_index, step);
    result.success = true;
    co_return result;
  }
  auto outcome = co_await run_kind(client, step, variables);
  result.duration_ms = whole_ms_since(start);
  result.success = outcome.has_value();
  if (!outcome) {
    result.error_message = outcome.error().display();
    result.error_category = error_category(result.action_type, outcome.error());
  } else {
    result.target_fallback = *outcome;
  }
  log_outcome(step_index, step, result.duration_ms, result.error_message, result.target_fallback);
  co_return result;
}

}  // namespace brindlecrest::browser::macro
