#pragma once

// Holding a step until a condition is true in the page: polling over the DevTools connection
// with pauses that grow from 50 ms to 250 ms, until the condition holds, the limit passes, the
// token is cancelled, or (element conditions only) an evaluation fails.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "browser/browser_error.hpp"
#include "core/async/cancellation.hpp"
#include "core/result.hpp"
#include "proto/target.hpp"

namespace brindlecrest::browser::cdp {
class CdpClient;
}

namespace brindlecrest::browser::targeting {

inline constexpr std::string_view kWaitLogTarget = "brindlecrest_browser::wait_engine";

struct WaitCondition {
  struct ElementPresent {
    proto::TargetDefinition target;
  };
  struct ElementVisible {
    proto::TargetDefinition target;
  };
  struct ElementEnabled {
    proto::TargetDefinition target;
  };
  struct ElementTextEquals {
    proto::TargetDefinition target;
    std::string expected;
  };
  struct ElementTextContains {
    proto::TargetDefinition target;
    std::string text;
  };
  struct UrlMatches {
    std::string fragment;  // a plain, case-sensitive substring
  };
  struct JsPredicate {
    std::string expression;
  };
  struct DomReady {};
  std::variant<ElementPresent, ElementVisible, ElementEnabled, ElementTextEquals, ElementTextContains, UrlMatches,
               JsPredicate, DomReady>
      value;
};

// The condition's rendering in logs and in the time-out text: the variant name, then its
// contents (a single value in parentheses, named fields in braces).
std::string debug_string(const WaitCondition& condition);

// The clock and the pause of a wait; tests put a simulated clock here.
struct WaitClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<boost::asio::awaitable<void>(std::chrono::steady_clock::duration)> sleep;
  // The steady clock and the runtime's timer; one instance for the process.
  static const WaitClock& system();
};

// The time the wait took, or: Timeout when the limit passed ("Timed out after <ms>ms waiting
// for condition: <rendering>"), WorkflowExecution when `cancel` was triggered (read when each
// cycle opens), or the evaluation's own error for the five element conditions.
boost::asio::awaitable<core::Result<std::chrono::steady_clock::duration, BrowserError>> wait_until(
    std::shared_ptr<cdp::CdpClient> client, const WaitCondition& condition, std::chrono::milliseconds timeout,
    const core::async::CancellationToken* cancel = nullptr, const WaitClock& clock = WaitClock::system());

// DomReady with the given limit and no token.
boost::asio::awaitable<core::Result<std::chrono::steady_clock::duration, BrowserError>> wait_for(
    std::shared_ptr<cdp::CdpClient> client, std::chrono::milliseconds timeout);

// One check. Only the element conditions return errors; for the others an evaluation failure
// means "not yet".
boost::asio::awaitable<core::Result<bool, BrowserError>> check_condition(std::shared_ptr<cdp::CdpClient> client,
                                                                         const WaitCondition& condition);

// {satisfied, reason} of the target's element for the check "present", "visible" or "enabled".
std::string element_state_script(const proto::TargetDefinition& target, std::string_view check);
// {satisfied, actual} of the element's trimmed text against `expected`, equal or containing.
std::string text_match_script(const proto::TargetDefinition& target, std::string_view expected, bool exact);

}  // namespace brindlecrest::browser::targeting
