/*
 * Waits for a condition on a page by polling it over DevTools until it holds, the limit passes,
 * the wait is cancelled or an element check fails. Element conditions become an embedded script,
 * filled in with the target's selectors, whose answer carries a "satisfied" flag; page conditions
 * become a short expression whose value is judged here. check_condition makes one such check, and
 * wait_until repeats it with growing pauses. Time and sleep both come from the WaitClock passed
 * in, so the loop itself never touches the real clock.
 */
#include "browser/targeting/wait_engine.hpp"

#include <fmt/format.h>

#include "browser/cdp/cdp_client.hpp"
#include "browser/cdp/page.hpp"
#include "browser/targeting/page_script.hpp"
#include "core/async/waiter.hpp"
#include "core/log/log.hpp"
#include "proto/codec/target_debug.hpp"
#include "proto/codec/target_json.hpp"
#include "proto/text.hpp"

namespace brindlecrest::browser::targeting {

namespace detail {
// The bytes of the embedded scripts. The explicit extern is needed because a const object at
// namespace scope otherwise has internal linkage, and the sizes are separate because these
// declarations give no array bounds.
extern const unsigned char kElementStateBytes[];
extern const std::size_t kElementStateSize;
extern const unsigned char kTextMatchBytes[];
extern const std::size_t kTextMatchSize;
}  // namespace detail

namespace {

using namespace std::chrono_literals;
using Duration = std::chrono::steady_clock::duration;
using core::json::Value;

// Kept in nanoseconds so that growing by one half stays exact: 75 ms becomes 112.5 ms, which whole
// milliseconds would cut to 112.
constexpr std::chrono::nanoseconds kFirstPause = 50ms;
constexpr std::chrono::nanoseconds kLongestPause = 250ms;

// Joins the candidates into a JSON array, "[]" when there are none. It goes into the script as an
// array, not as a quoted string.
std::string candidates_json(const proto::TargetDefinition& t) {
  std::string out = "[";
  for (std::size_t i = 0; i < t.candidates.size(); ++i) {
    if (i) out += ',';
    out += proto::codec::selector_candidate_to_json(t.candidates[i]);
  }
  return out + "]";
}

// Anything but a true "satisfied" means not yet, so the wait goes on.
bool satisfied(const Value& answer) { return answer.get_bool("satisfied") == true; }

// Cuts off fractions: 112.5 ms is logged as 112.
std::uint64_t whole_ms(Duration d) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

void log_start(const WaitCondition& c, std::chrono::milliseconds timeout) {
  // Tested first so that the condition is not rendered when debug logging is off.
  if (!core::log::enabled(core::log::Level::kDebug, kWaitLogTarget)) return;
  const std::string rendering = debug_string(c);
  core::log::debug(kWaitLogTarget, "Starting semantic wait",
                   {{"condition", rendering}, {"timeout_ms", static_cast<std::uint64_t>(timeout.count())}});
}

void log_satisfied(const WaitCondition& c, Duration elapsed) {
  if (!core::log::enabled(core::log::Level::kDebug, kWaitLogTarget)) return;
  const std::string rendering = debug_string(c);
  core::log::debug(kWaitLogTarget, "Semantic wait satisfied", {{"condition", rendering}, {"elapsed_ms", whole_ms(elapsed)}});
}

// The script of an element condition, or none for the others.
std::optional<std::string> element_script(const WaitCondition& c) {
  using W = WaitCondition;
  // The branch is picked at compile time for each alternative. One that is not listed here yields
  // no script, and check_condition then treats it as a page condition, where page_expression ends
  // in the document.readyState case; a new element condition must therefore be added here.
  return std::visit(
      [](const auto& v) -> std::optional<std::string> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, W::ElementPresent>) return element_state_script(v.target, "present");
        else if constexpr (std::is_same_v<T, W::ElementVisible>) return element_state_script(v.target, "visible");
        else if constexpr (std::is_same_v<T, W::ElementEnabled>) return element_state_script(v.target, "enabled");
        else if constexpr (std::is_same_v<T, W::ElementTextEquals>) return text_match_script(v.target, v.expected, true);
        else if constexpr (std::is_same_v<T, W::ElementTextContains>) return text_match_script(v.target, v.text, false);
        else return std::nullopt;
      },
      c.value);
}

// The expression of a page condition and the test of its value.
std::string page_expression(const WaitCondition& c) {
  // The inner parentheses keep a comma expression as one argument: Boolean((a, b)) tests b, while
  // Boolean(a, b) would test only a.
  if (const auto* p = std::get_if<WaitCondition::JsPredicate>(&c.value)) return "Boolean((" + p->expression + "))";
  if (std::holds_alternative<WaitCondition::UrlMatches>(c.value)) return "window.location.href";
  return "document.readyState";
}

// Must tell the conditions apart just as page_expression does, since it judges the value that
// expression produced.
bool page_condition_holds(const WaitCondition& c, const Value& v) {
  if (const auto* u = std::get_if<WaitCondition::UrlMatches>(&c.value)) {
    const std::string* href = v.if_string();
    return href && href->find(u->fragment) != std::string::npos;
  }
  if (std::holds_alternative<WaitCondition::JsPredicate>(c.value)) return v.as_bool() == true;
  const std::string* state = v.if_string();
  // "interactive" is enough: the document is parsed, though images and other resources may still
  // be loading.
  return state && (*state == "complete" || *state == "interactive");
}

}  // namespace

std::string debug_string(const WaitCondition& c) {
  using W = WaitCondition;
  // Inside the lambda the name debug_string means the proto::codec function for targets, not this
  // one. The last branch takes whatever is not listed, so a new alternative without its own branch
  // would be rendered as DomReady.
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        using proto::codec::debug_string;
        using proto::debug_quote;
        if constexpr (std::is_same_v<T, W::ElementPresent>) return "ElementPresent(" + debug_string(v.target) + ")";
        else if constexpr (std::is_same_v<T, W::ElementVisible>) return "ElementVisible(" + debug_string(v.target) + ")";
        else if constexpr (std::is_same_v<T, W::ElementEnabled>) return "ElementEnabled(" + debug_string(v.target) + ")";
        else if constexpr (std::is_same_v<T, W::ElementTextEquals>)
          return fmt::format("ElementTextEquals {{ target: {}, expected: {} }}", debug_string(v.target),
                             debug_quote(v.expected));
        else if constexpr (std::is_same_v<T, W::ElementTextContains>)
          return fmt::format("ElementTextContains {{ target: {}, text: {} }}", debug_string(v.target),
                             debug_quote(v.text));
        else if constexpr (std::is_same_v<T, W::UrlMatches>) return "UrlMatches(" + debug_quote(v.fragment) + ")";
        else if constexpr (std::is_same_v<T, W::JsPredicate>) return "JsPredicate(" + debug_quote(v.expression) + ")";
        else return "DomReady";
      },
      c.value);
}

const WaitClock& WaitClock::system() {
  // Built once, on first use, and kept until the program ends, so the returned reference stays
  // valid for any wait. The sleep function is no coroutine itself; it passes on the awaitable of
  // sleep_for.
  static const WaitClock kSystem{[] { return std::chrono::steady_clock::now(); },
                                 [](Duration d) -> boost::asio::awaitable<void> { return core::async::sleep_for(d); }};
  return kSystem;
}

// Fills the element script with the target's fields and the check to make: "present", "visible" or
// "enabled" from element_script. Texts go in through js_string_literal. An unset optional field
// becomes an empty string, so the script cannot tell unset from empty.
std::string element_state_script(const proto::TargetDefinition& t, std::string_view check) {
  static const std::string_view kScript = embedded_text(detail::kElementStateBytes, detail::kElementStateSize);
  const std::string primary = js_string_literal(t.primary_selector);
  const std::string xpath = js_string_literal(t.fallback_xpath.value_or(std::string()));
  const std::string tag = js_string_literal(t.tag_name);
  const std::string text = js_string_literal(t.text_hint.value_or(std::string()));
  const std::string aria = js_string_literal(t.aria_label.value_or(std::string()));
  const std::string check_type = js_string_literal(check);
  const std::string candidates = candidates_json(t);
  return fill_script(kScript, {{"__PRIMARY__", primary},
                               {"__XPATH__", xpath},
                               {"__TAG__", tag},
                               {"__TEXT__", text},
                               {"__ARIA__", aria},
                               {"__CHECK__", check_type},
                               {"__CANDIDATES__", candidates},
                               {"__LOOKUP__", lookup_fragment()}});
}

// Unlike element_state_script, this passes no tag, text hint or ARIA label: the element is looked
// up by primary selector, XPath and candidates alone. The exact flag goes in as a bare true or
// false, not as a string.
std::string text_match_script(const proto::TargetDefinition& t, std::string_view expected, bool exact) {
  static const std::string_view kScript = embedded_text(detail::kTextMatchBytes, detail::kTextMatchSize);
  const std::string primary = js_string_literal(t.primary_selector);
  const std::string xpath = js_string_literal(t.fallback_xpath.value_or(std::string()));
  const std::string match = js_string_literal(expected);
  const std::string candidates = candidates_json(t);
  return fill_script(kScript, {{"__PRIMARY__", primary},
                               {"__XPATH__", xpath},
                               {"__MATCH_TEXT__", match},
                               {"__EXACT__", exact ? "true" : "false"},
                               {"__CANDIDATES__", candidates},
                               {"__LOOKUP__", lookup_fragment()}});
}

boost::asio::awaitable<core::Result<bool, BrowserError>> check_condition(std::shared_ptr<cdp::CdpClient> client,
                                                                         const WaitCondition& condition) {
  if (auto script = element_script(condition)) {
    auto answer = co_await cdp::evaluate(client, std::move(*script));
    // An element check that cannot be evaluated is an error, which ends the wait at once.
    if (!answer) co_return core::Err(std::move(answer).error());
    co_return satisfied(*answer);
  }
  std::string expression = page_expression(condition);
  auto answer = co_await cdp::evaluate(client, std::move(expression));
  // A failed evaluation counts as not holding. A predicate whose evaluation fails each time
  // therefore ends in a timeout, not in its own error.
  co_return answer && page_condition_holds(condition, *answer);
}

// The condition, the token and the clock are not copied here, so they must live until the wait has
// finished; the token may be null.
boost::asio::awaitable<core::Result<Duration, BrowserError>> wait_until(std::shared_ptr<cdp::CdpClient> client,
                                                                        const WaitCondition& condition,
                                                                        std::chrono::milliseconds timeout,
                                                                        const core::async::CancellationToken* cancel,
                                                                        const WaitClock& clock) {
  const auto start = clock.now();
  std::chrono::nanoseconds pause = kFirstPause;
  log_start(condition, timeout);
  while (true) {
    // Tested before the token, so a wait that is both late and cancelled reports the timeout. The
    // limit only stops new checks from starting: a check begun just before it may still succeed,
    // with more time elapsed than the limit.
    if (clock.now() - start >= timeout) {
      co_return core::Err(BrowserError::timeout(
          fmt::format("Timed out after {}ms waiting for condition: {}", timeout.count(), debug_string(condition))));
    }
    // Looked at once per cycle, so a cancellation during a pause or a check is noticed only after
    // that has ended.
    if (cancel && cancel->is_cancelled()) {
      co_return core::Err(BrowserError::workflow_execution("Wait cancelled via cancellation token"));
    }
    auto holds = co_await check_condition(client, condition);
    if (!holds) co_return core::Err(std::move(holds).error());
    if (*holds) {
      // Read after the check was answered, so the time of the last check is included.
      const Duration elapsed = clock.now() - start;
      log_satisfied(condition, elapsed);
      co_return elapsed;
    }
    // The pause is not shortened to the time left, so a timeout can be reported up to one pause
    // after the limit, plus the time of the last check.
    co_await clock.sleep(pause);
    // Gives 50, 75, 112.5 and 168.75 ms, then 250 from there on, as 253.125 exceeds the ceiling.
    pause = std::min(pause * 3 / 2, kLongestPause);
  }
}

boost::asio::awaitable<core::Result<Duration, BrowserError>> wait_for(std::shared_ptr<cdp::CdpClient> client,
                                                                      std::chrono::milliseconds timeout) {
  const WaitCondition ready{WaitCondition::DomReady{}};
  // The co_await keeps this frame, and with it the local condition that wait_until refers to,
  // alive until the wait ends; handing back the inner awaitable directly would leave that
  // reference dangling. With no token given, this wait cannot be cancelled through one.
  co_return co_await wait_until(client, ready, timeout, nullptr, WaitClock::system());
}

}  // namespace brindlecrest::browser::targeting
