#pragma once

// A workflow as compact text for a model: a header, its parameters, one line per node and per
// edge, every node and edge by id. Literal typed text shows only its length.

#include <string>
#include <string_view>

#include "proto/workflow.hpp"

namespace brindlecrest::app::agent::plan {

std::string describe_workflow(const proto::WorkflowDefinition& workflow);
// "Start", "Navigate", ... "WorkflowCall".
std::string_view node_kind_name(const proto::NodeKind& kind);

}  // namespace brindlecrest::app::agent::plan
