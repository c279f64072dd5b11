#include "browser/macro/keyboard_actions.hpp"

// g++ 12 misreads the coroutine frame allocator of Asio awaitables.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <array>
#include <chrono>

#include "browser/cdp/cdp_client.hpp"
#include "browser/cdp/page.hpp"
#include "browser/targeting/field_typing.hpp"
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

boost::asio::awaitable<void> focus_target(std::shared_ptr<cdp::CdpClient> client,
                                          const std::optional<proto::TriSelector>& selector) {
  if (!selector) co_return;
  std::string script = targeting::focus_script(selector->primary_selector, selector->fallback_xpath, true);
  auto answered = co_await cdp::evaluate(client, std::move(script));
  (void)answered;  // best effort: the text goes to whatever holds the focus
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

boost::asio::awaitable<core::Result<void, BrowserError>> type_text_step(std::shared_ptr<cdp::CdpClient> client,
                                                                        const proto::MacroStepPayload::TypeText& step,
                                                                        const TemplateVariables& variables) {
  const std::string text = text_to_type(step, variables);
  // Refused before the focus moves, so a refused step leaves the page as it was.
  auto checked = targeting::check_typed_text(text);
  if (!checked) co_return core::Err(std::move(checked).error());
  co_await focus_target(client, step.selector);
  const std::uint64_t delay = step.typing_delay_ms == 0 ? kDefaultTypingDelayMs : step.typing_delay_ms;
  co_return co_await targeting::type_text(client, text, delay);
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

boost::asio::awaitable<core::Result<void, BrowserError>> keypress_step(std::shared_ptr<cdp::CdpClient> client,
                                                                       const proto::MacroStepPayload::Keypress& step) {
  std::string key(core::trim_white_space(step.key));
  if (key.empty()) key = "Enter";
  co_await focus_target(client, step.selector);
  auto down = co_await cdp::send_command(client, "Input.dispatchKeyEvent", keypress_params(key, true));
  if (!down) co_return core::Err(std::move(down).error());
  co_await core::async::sleep_for(30ms);
  auto up = co_await cdp::send_command(client, "Input.dispatchKeyEvent", keypress_params(key, false));
  if (!up) co_return core::Err(std::move(up).error());
  co_return core::Ok;
}

}  // namespace brindlecrest::browser::macro
