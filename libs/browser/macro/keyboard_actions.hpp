#pragma once

// The keyboard kinds of macro step: TypeText (a text or a template variable's value) and
// Keypress (one key). Both first try to focus the step's element, if it names one.

#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "browser/browser_error.hpp"
#include "browser/macro/mouse_actions.hpp"
#include "browser/macro/template_variables.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"
#include "proto/macro_step.hpp"

namespace brindlecrest::browser::cdp {
class CdpClient;
}

namespace brindlecrest::browser::macro {

// Focuses the step's element: a plain lookup in the top document (primary CSS selector, else
// the fallback XPath) and its focus(). An element the lookup does not find is left to target
// resolution: its failure (not found, ambiguous, ...) fails the step, so nothing is typed into
// whatever else holds the focus; an element it finds is clicked, and how it was found returned.
boost::asio::awaitable<ActionResult> focus_target(std::shared_ptr<cdp::CdpClient> client,
                                                  const std::optional<proto::TriSelector>& selector);

// The text to type: the variable the step names (as a placeholder or a bare name) or its own
// text, with placeholders filled in.
std::string text_to_type(const proto::MacroStepPayload::TypeText& step, const TemplateVariables& variables);

boost::asio::awaitable<ActionResult> type_text_step(std::shared_ptr<cdp::CdpClient> client,
                                                    const proto::MacroStepPayload::TypeText& step,
                                                    const TemplateVariables& variables);

// The key-down ("keyDown", or with "text" "\r" for Enter) and key-up objects of a Keypress key;
// Enter, Tab, Escape and Backspace (any letter case) carry their code and virtual key code.
core::json::Value keypress_params(std::string_view key, bool down);

// The trimmed key (Enter when blank): key-down, 30 ms, key-up.
boost::asio::awaitable<ActionResult> keypress_step(std::shared_ptr<cdp::CdpClient> client,
                                                   const proto::MacroStepPayload::Keypress& step);

}  // namespace brindlecrest::browser::macro
