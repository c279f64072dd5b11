#pragma once

// Workflow definitions across JSON: read from command arguments and tool-server values,
// written as compact text for replies and events and as JSON values for the tool server.

#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/result.hpp"
#include "proto/workflow.hpp"

namespace brindlecrest::proto::codec {

// Reads a whole definition (object or array form). Fails with the first fault's message; no
// content checks are made (validation is separate).
core::Result<WorkflowDefinition, core::json::JsonError> workflow_from_value(const core::json::Value& value);
core::Result<WorkflowDefinition, core::json::JsonError> workflow_from_value(core::json::Value&& value);

// An optional `workflow` argument: a missing key or null gives none.
core::Result<std::optional<WorkflowDefinition>, core::json::JsonError> optional_workflow_from_value(
    const core::json::Value* value);

// The twelve keys in declaration order, nothing left out (serialize_workflow in
// workflow_text.hpp gives the same text on its own).
void append_workflow(std::string& out, const WorkflowDefinition& workflow);
core::json::Value workflow_to_value(const WorkflowDefinition& workflow);

// Nodes and node kinds on their own, for callers that hand them out one at a time.
core::Result<WorkflowNode, core::json::JsonError> node_from_value(const core::json::Value& value);
void append_node(std::string& out, const WorkflowNode& node);
core::json::Value node_to_value(const WorkflowNode& node);

// The descriptive texts of a stored workflow, sent beside it by the tool server.
struct WorkflowSummary {
  std::string name;
  std::string description;
  std::string author;
  std::string created_at;
  std::string updated_at;

  static WorkflowSummary of(const WorkflowDefinition& workflow);
  friend bool operator==(const WorkflowSummary&, const WorkflowSummary&) = default;
};
core::json::Value summary_to_value(const WorkflowSummary& summary);

}  // namespace brindlecrest::proto::codec
