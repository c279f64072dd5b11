#pragma once

// A checked plan turned into a workflow the executor runs and the editor shows: one node per
// action, a counted loop with back edges per repeat block, a presence check and a condition per
// if block, laid out top to bottom.

#include <optional>
#include <string>
#include <string_view>

#include "app/agent/plan_check.hpp"
#include "app/run_service_error.hpp"
#include "proto/workflow.hpp"

namespace brindlecrest::app::agent::plan {

inline constexpr std::string_view kAgentAuthor = "Brindlecrest Agent";

// A fresh id, time stamps and checksum each call; a graph that fails the structural checks is
// never returned (RunServiceError Validation).
core::Result<proto::WorkflowDefinition, RunServiceError> synthesize_workflow(const ValidatedPlan& plan,
                                                                            std::string_view author);

// "!!document.querySelector(" + the selector as a JSON string + ")".
std::string element_check_expression(std::string_view selector);
// The selector when the expression is exactly what element_check_expression makes of one.
std::optional<std::string> parse_element_check(std::string_view expression);

}  // namespace brindlecrest::app::agent::plan
