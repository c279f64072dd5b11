#pragma once

// Putting a text into a field the way a person would: focus it (clicking it when it exists but
// lacks the focus), optionally empty it with Control+A and Backspace, then type.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "browser/browser_error.hpp"
#include "browser/targeting/typing.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"
#include "proto/target.hpp"
#include "proto/variable_scopes.hpp"
#include "proto/workflow.hpp"

namespace brindlecrest::browser::cdp {
class CdpClient;
}

namespace brindlecrest::browser::targeting {

inline constexpr std::string_view kFieldLogTarget = "brindlecrest_browser::workflow_executor";

enum class FocusState { Missing, Unfocused, Focused };

// The page expression that looks the field up in the top document (the primary through
// querySelector, else the XPath), focuses it when `focus` is set and it lacks the focus, and
// answers {found, focused}.
std::string focus_script(std::string_view primary, std::string_view xpath, bool focus);
FocusState read_focus_state(const core::json::Value& answer);

// Brings the field into focus. A field the page finds without the focus is clicked (a failed
// click or location is logged at debug level) and then asked to take the focus. A field the
// lookup does not find is left to target resolution: its not-found error (or any other) fails
// the step, so no text goes to whatever else holds the focus; an element it finds (inside a
// shadow root, or through the selector's anchor text) is clicked, and how it was found returned.
boost::asio::awaitable<core::Result<std::optional<proto::TargetFallback>, BrowserError>> focus_field(
    double mouse_jitter, std::shared_ptr<cdp::CdpClient> client, const proto::SelectorConfig& selector,
    const proto::VariableScopes& scopes);

// Move, press and release of the left button at one point, with 15 and 35 ms pauses.
boost::asio::awaitable<core::Result<void, BrowserError>> click_field(std::shared_ptr<cdp::CdpClient> client, double x,
                                                                     double y);
// Control+A then Backspace, with 20 ms pauses.
boost::asio::awaitable<core::Result<void, BrowserError>> clear_field(std::shared_ptr<cdp::CdpClient> client);

// The text with the run's variables filled in, typed into the field (no delay given: 50 ms; a
// delay of 0: inserted in one piece). A field that cannot be found, and failures of clearing and
// typing, are returned; the text is never logged or put into an error. Answers how the field was
// found when it was not by the selector's own texts.
boost::asio::awaitable<core::Result<std::optional<proto::TargetFallback>, BrowserError>> type_into_field(
    double mouse_jitter, std::shared_ptr<cdp::CdpClient> client, std::string_view text,
    const proto::VariableScopes& scopes, const std::optional<proto::SelectorConfig>& selector,
    std::optional<std::uint64_t> delay_ms, bool clear, Pace pace = Pace::kHumanized);

}  // namespace brindlecrest::browser::targeting
