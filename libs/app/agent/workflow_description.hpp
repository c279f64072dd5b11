#pragma once

// A workflow as compact text for a model: a header, its parameters, one line per node (with the
// user's label as its title) and per edge, every node and edge by id. Literal typed text shows
// only its length.

#include <string>
#include <string_view>

#include "proto/workflow.hpp"

namespace brindlecrest::app::agent::plan {

std::string describe_workflow(const proto::WorkflowDefinition& workflow);
// The step's id, followed by its user label in quotes when the workflow's node has one.
std::string step_name(const proto::WorkflowDefinition& workflow, std::string_view step_id);
// "Start", "Navigate", ... "WorkflowCall".
std::string_view node_kind_name(const proto::NodeKind& kind);

}  // namespace brindlecrest::app::agent::plan
