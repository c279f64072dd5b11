#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "proto/macro.hpp"
#include "proto/macro_step.hpp"
#include "proto/target.hpp"

namespace brindlecrest::proto {

// The outcome of one executed macro step; a failed step has `error_message` and
// `error_category`, a successful one neither.
struct MacroStepResult {
  std::uint64_t step_index = 0;
  std::string action_id;
  MacroActionType action_type = MacroActionType::Navigate;
  bool success = false;
  std::optional<std::string> error_message;
  std::uint64_t duration_ms = 0;
  std::optional<MacroErrorCategory> error_category;
  std::optional<std::uint32_t> step_order;
  std::optional<std::string> macro_id;
  std::optional<std::uint32_t> execution_attempt;
  // Set when the step acted on an element found by a fallback, not by its selectors.
  std::optional<TargetFallback> target_fallback;
  friend bool operator==(const MacroStepResult&, const MacroStepResult&) = default;
};

// The run of a whole sequence, its results in the order the steps ran.
struct MacroExecutionReport {
  std::string sequence_id;
  std::uint64_t total_steps = 0;
  std::uint64_t executed_steps = 0;
  std::uint64_t successful_steps = 0;
  std::uint64_t failed_steps = 0;
  std::uint64_t duration_ms = 0;
  std::vector<MacroStepResult> step_results;
  friend bool operator==(const MacroExecutionReport&, const MacroExecutionReport&) = default;
};

}  // namespace brindlecrest::proto
