#include "browser/targeting/field_typing.hpp"

#include <chrono>

#include "browser/cdp/cdp_client.hpp"
#include "browser/cdp/page.hpp"
#include "browser/targeting/keys.hpp"
#include "browser/targeting/page_script.hpp"
#include "browser/targeting/step_target.hpp"
#include "core/async/waiter.hpp"
#include "core/log/log.hpp"

namespace brindlecrest::browser::targeting {

namespace detail {
extern const unsigned char kFocusFieldBytes[];
extern const std::size_t kFocusFieldSize;
}  // namespace detail

namespace {

using namespace std::chrono_literals;
using core::json::Value;

constexpr std::uint64_t kDefaultDelayMs = 50;

void log_focus_failure(std::string_view message, const BrowserError& error) {
  const std::string text = error.display();
  core::log::debug(kFieldLogTarget, message, {{"error", text}});
}

Value mouse_params(std::string_view type, double x, double y, bool button) {
  Value v = Value::empty_object();
  v.set("type", Value(type));
  v.set("x", Value(x));
  v.set("y", Value(y));
  if (button) {
    v.set("button", Value("left"));
    v.set("clickCount", Value(1));
  }
  return v;
}

Value text_params(std::string_view text) {
  Value v = Value::empty_object();
  v.set("text", Value(text));
  return v;
}

}  // namespace

std::string focus_script(std::string_view primary, std::string_view xpath, bool focus) {
  static const std::string_view kScript = embedded_text(detail::kFocusFieldBytes, detail::kFocusFieldSize);
  const std::string p = js_string_literal(primary);
  const std::string x = js_string_literal(xpath);
  return fill_script(kScript, {{"__PRIMARY__", p},
                               {"__XPATH__", x},
                               {"__FOCUS__", focus ? "true" : "false"},
                               {"__LOOKUP__", lookup_fragment()}});
}

FocusState read_focus_state(const Value& answer) {
  const Value* found = answer.find("found");
  if (!found || found->as_bool() != true) return FocusState::Missing;
  const Value* focused = answer.find("focused");
  return focused && focused->as_bool() == true ? FocusState::Focused : FocusState::Unfocused;
}

boost::asio::awaitable<core::Result<std::optional<proto::TargetFallback>, BrowserError>> focus_field(
    double mouse_jitter, std::shared_ptr<cdp::CdpClient> client, const proto::SelectorConfig& selector,
    const proto::VariableScopes& scopes) {
  using Answer = std::optional<proto::TargetFallback>;
  const std::string primary = scopes.interpolate(selector.primary);
  const std::string fallback = selector.fallback_xpath ? scopes.interpolate(*selector.fallback_xpath) : std::string();
  std::string look = focus_script(primary, fallback, false);
  auto state = co_await cdp::evaluate(client, std::move(look));
  if (!state) log_focus_failure("Could not look up the field to type into", state.error());
  const FocusState found = state ? read_focus_state(*state) : FocusState::Missing;
  if (found == FocusState::Focused) co_return Answer{};
  const std::optional<proto::SelectorConfig> wanted = selector;
  auto located = co_await locate_step_target(client, scopes, wanted);
  if (found == FocusState::Missing) {
    // Typing on would put the text into whatever holds the focus: the step fails instead.
    if (!located) co_return core::Err(std::move(located).error());
    const Point p = jitter_point(located->point, mouse_jitter);
    auto clicked = co_await click_field(client, p.x, p.y);
    if (!clicked) co_return core::Err(std::move(clicked).error());
    co_return located->fallback;
  }
  if (!located) {
    log_focus_failure("Could not locate the field to type into on screen", located.error());
  } else {
    const Point p = jitter_point(located->point, mouse_jitter);
    auto clicked = co_await click_field(client, p.x, p.y);
    if (!clicked) log_focus_failure("Click on the field to type into failed", clicked.error());
  }
  std::string focus = focus_script(primary, fallback, true);
  auto focused = co_await cdp::evaluate(client, std::move(focus));
  if (!focused) log_focus_failure("Could not focus the field to type into", focused.error());
  co_return Answer{};
}

boost::asio::awaitable<core::Result<void, BrowserError>> click_field(std::shared_ptr<cdp::CdpClient> client, double x,
                                                                     double y) {
  auto moved = co_await cdp::send_drawn(client, "Input.dispatchMouseEvent", mouse_params("mouseMoved", x, y, false));
  if (!moved) co_return core::Err(std::move(moved).error());
  co_await core::async::sleep_for(15ms);
  auto pressed =
      co_await cdp::send_command(client, "Input.dispatchMouseEvent", mouse_params("mousePressed", x, y, true));
  if (!pressed) co_return core::Err(std::move(pressed).error());
  co_await core::async::sleep_for(35ms);
  auto released =
      co_await cdp::send_command(client, "Input.dispatchMouseEvent", mouse_params("mouseReleased", x, y, true));
  if (!released) co_return core::Err(std::move(released).error());
  co_await core::async::sleep_for(35ms);
  co_return core::Ok;
}

boost::asio::awaitable<core::Result<void, BrowserError>> clear_field(std::shared_ptr<cdp::CdpClient> client) {
  struct KeyStep {
    Value params;
    bool pause;
  };
  std::vector<KeyStep> steps;
  steps.push_back({control_key_params(true), true});
  steps.push_back({select_all_key_params(true), true});
  steps.push_back({select_all_key_params(false), false});
  steps.push_back({control_key_params(false), true});
  steps.push_back({backspace_key_params(true), true});
  steps.push_back({backspace_key_params(false), true});
  for (auto& step : steps) {
    auto sent = co_await cdp::send_command(client, "Input.dispatchKeyEvent", std::move(step.params));
    if (!sent) co_return core::Err(std::move(sent).error());
    if (step.pause) co_await core::async::sleep_for(20ms);
  }
  co_return core::Ok;
}

boost::asio::awaitable<core::Result<std::optional<proto::TargetFallback>, BrowserError>> type_into_field(
    double mouse_jitter, std::shared_ptr<cdp::CdpClient> client, std::string_view text,
    const proto::VariableScopes& scopes, const std::optional<proto::SelectorConfig>& selector,
    std::optional<std::uint64_t> delay_ms, bool clear, Pace pace) {
  const std::string filled = scopes.interpolate(text);
  // Refused before the page is touched: no focus, no click, no clearing of a field that would
  // then stay empty.
  auto checked = check_typed_text(filled);
  if (!checked) co_return core::Err(std::move(checked).error());
  std::optional<proto::TargetFallback> fallback;
  if (selector) {
    auto focused = co_await focus_field(mouse_jitter, client, *selector, scopes);
    if (!focused) co_return core::Err(std::move(focused).error());
    fallback = *focused;
  }
  if (clear) {
    auto cleared = co_await clear_field(client);
    if (!cleared) co_return core::Err(std::move(cleared).error());
  }
  const std::uint64_t delay = delay_ms.value_or(kDefaultDelayMs);
  if (delay != 0) {
    auto typed = co_await type_text(client, filled, delay, pace);
    if (!typed) co_return core::Err(std::move(typed).error());
    co_return fallback;
  }
  auto inserted = co_await cdp::send_command(client, "Input.insertText", text_params(filled));
  if (!inserted) co_return core::Err(std::move(inserted).error());
  co_return fallback;
}

}  // namespace brindlecrest::browser::targeting
