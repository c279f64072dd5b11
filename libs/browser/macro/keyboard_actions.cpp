#include "browser/macro/keyboard_actions.hpp"

#include <array>
#include <chrono>

#include "browser/cdp/cdp_client.hpp"
#include "browser/cdp/page.hpp"
#include "browser/targeting/field_typing.hpp"
#include "browser/targeting/step_target.hpp"
#include "browser/targeting/typing.hpp"
#include "core/async/waiter.hpp"
#include "core/text.hpp"

namespace brindlecrest::browser::macro {

namespace {

using namespace std::chrono_literals;
using core::json::Value;

constexpr std::uint32_t kDefaultTypingDelayMs = 80;

struct SpecialKey {
  std::string_view name;
  unsigned vk;
};
constexpr std::array<SpecialKey, 4> kSpecialKeys = {{{"Enter", 13}, {"Tab", 9}, {"Escape", 27}, {"Backspace", 8}}};

}  // namespace

boost::asio::awaitable<ActionResult> focus_target(std::shared_ptr<cdp::CdpClient> client,
                                                  const std::optional<proto::TriSelector>& selector) {
  using Answer = std::optional<proto::TargetFallback>;
  if (!selector) co_return Answer{};
  std::string script = targeting::focus_script(selector->primary_selector, selector->fallback_xpath, true);
  auto answered = co_await cdp::evaluate(client, std::move(script));
  if (answered && targeting::read_focus_state(*answered) != targeting::FocusState::Missing) co_return Answer{};
  auto located = co_await require_target(client, selector);
  if (!located) co_return core::Err(std::move(located).error());
  const Point p = targeting::jitter_point(located->point, targeting::kPointerJitterPx);
  auto clicked = co_await targeting::click_field(client, p.x, p.y);
  if (!clicked) co_return core::Err(std::move(clicked).error());
  co_return located->fallback;
}

std::string text_to_type(const proto::MacroStepPayload::TypeText& step, const TemplateVariables& variables) {
  std::string value = step.text;
  if (step.variable_name && !step.variable_name->empty()) {
    const std::string& name = *step.variable_name;
    std::string substituted = interpolate_variables(name, variables);
    if (substituted != name) {
      value = std::move(substituted);
    } else if (auto it = variables.find(name); it != variables.end()) {
      value = it->second;
    }
  }
  return interpolate_variables(value, variables);
}

boost::asio::awaitable<ActionResult> type_text_step(std::shared_ptr<cdp::CdpClient> client,
                                                    const proto::MacroStepPayload::TypeText& step,
                                                    const TemplateVariables& variables) {
  const std::string text = text_to_type(step, variables);
  // Refused before the focus moves, so a refused step leaves the page as it was.
  auto checked = targeting::check_typed_text(text);
  if (!checked) co_return core::Err(std::move(checked).error());
  auto focused = co_await focus_target(client, step.selector);
  if (!focused) co_return focused;
  const std::uint64_t delay = step.typing_delay_ms == 0 ? kDefaultTypingDelayMs : step.typing_delay_ms;
  auto typed = co_await targeting::type_text(client, text, delay);
  if (!typed) co_return core::Err(std::move(typed).error());
  co_return focused;
}

Value keypress_params(std::string_view key, bool down) {
  Value v = Value::empty_object();
  v.set("type", Value(down ? "keyDown" : "keyUp"));
  v.set("key", Value(key));
  for (const auto& special : kSpecialKeys) {
    if (!core::equals_ignore_ascii_case(key, special.name)) continue;
    v.set("code", Value(special.name));
    v.set("windowsVirtualKeyCode", Value(special.vk));
    if (down && special.name == "Enter") v.set("text", Value("\r"));
  }
  return v;
}

boost::asio::awaitable<ActionResult> keypress_step(std::shared_ptr<cdp::CdpClient> client,
                                                   const proto::MacroStepPayload::Keypress& step) {
  std::string key(core::trim_white_space(step.key));
  if (key.empty()) key = "Enter";
  auto focused = co_await focus_target(client, step.selector);
  if (!focused) co_return focused;
  auto down = co_await cdp::send_command(client, "Input.dispatchKeyEvent", keypress_params(key, true));
  if (!down) co_return core::Err(std::move(down).error());
  co_await core::async::sleep_for(30ms);
  auto up = co_await cdp::send_command(client, "Input.dispatchKeyEvent", keypress_params(key, false));
  if (!up) co_return core::Err(std::move(up).error());
  co_return focused;
}

}  // namespace brindlecrest::browser::macro
