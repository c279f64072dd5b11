#pragma once

// Running one macro step on a live page. A step never fails as an operation: its failure is in
// the result it answers, with the error's display text and a category, and is logged here.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "browser/browser_error.hpp"
#include "browser/macro/template_variables.hpp"
#include "proto/macro_result.hpp"
#include "proto/macro_step.hpp"

namespace brindlecrest::browser::cdp {
class CdpClient;
}

namespace brindlecrest::browser::macro {

inline constexpr std::string_view kRunnerLogTarget = "brindlecrest_browser::macro_runner";

// Runs `step` (a disabled one is skipped at once, successfully). `order` defaults to the step's
// own; `step_index` and `macro_id` are copied into the result. No cancellation of its own: a
// caller that stops awaiting it stops it at its current command or pause.
boost::asio::awaitable<proto::MacroStepResult> execute_action(std::shared_ptr<cdp::CdpClient> client,
                                                              const proto::MacroStep& step, std::uint64_t step_index,
                                                              std::optional<std::uint32_t> order,
                                                              std::optional<std::string> macro_id,
                                                              const TemplateVariables& variables);

// The category of a failed step: Timeout for a time-out, Navigation or Selector for a missing
// target, else the kind's own.
proto::MacroErrorCategory error_category(proto::MacroActionType kind, const BrowserError& error);

// The page script of an ExtractText step; the conversion to workflows uses it too.
std::string extract_text_script(const proto::TriSelector& selector);

// How long a Sleep step sleeps for one uniform draw `r` in (0, 1).
std::uint64_t sleep_duration_ms(const proto::MacroStepPayload::Sleep& sleep, double r);

}  // namespace brindlecrest::browser::macro
