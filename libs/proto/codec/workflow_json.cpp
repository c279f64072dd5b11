/*
 * Converts definitions, single nodes and summaries between JSON values and the model. Reading goes
 * through the lenient forms and then unwraps the model object, while writing hands the model
 * object straight to the JSON library.
 */
#include "proto/codec/workflow_json.hpp"

#include <utility>

#include "proto/codec/workflow_forms.hpp"

namespace brindlecrest::proto::codec {

namespace json = core::json;

core::Result<WorkflowDefinition, core::json::JsonError> workflow_from_value(const json::Value& value) {
  auto form = json::from_value<DefinitionForm>(value);
  if (!form) return core::Err(std::move(form).error());
  return std::move(*form).into_definition();
}

// The named local is an lvalue, so the call below picks the const overload and does not recurse.
// The caller's value is taken even when reading fails.
core::Result<WorkflowDefinition, core::json::JsonError> workflow_from_value(json::Value&& value) {
  json::Value owned = std::move(value);
  return workflow_from_value(owned);
}

core::Result<std::optional<WorkflowDefinition>, core::json::JsonError> optional_workflow_from_value(
    const json::Value* value) {
  // Only an absent or null value means "none"; a malformed definition is still an error.
  if (value == nullptr || value->is_null()) return std::optional<WorkflowDefinition>{};
  ASSIGN_OR_RETURN(auto w, workflow_from_value(*value));
  return std::optional<WorkflowDefinition>(std::move(w));
}

void append_workflow(std::string& out, const WorkflowDefinition& workflow) { json::append_text(out, workflow); }

json::Value workflow_to_value(const WorkflowDefinition& workflow) { return json::write_value(workflow); }

// Going through NodeIn gives a single node the same older-form handling and finite checks as a
// node inside a definition.
core::Result<WorkflowNode, core::json::JsonError> node_from_value(const json::Value& value) {
  auto node = json::from_value<NodeIn>(value);
  if (!node) return core::Err(std::move(node).error());
  return std::move(node->node);
}

void append_node(std::string& out, const WorkflowNode& node) { json::append_text(out, node); }

json::Value node_to_value(const WorkflowNode& node) { return json::write_value(node); }

WorkflowSummary WorkflowSummary::of(const WorkflowDefinition& w) {
  // Filled by position, and all five are strings: a changed member order would still compile but
  // swap texts.
  return {w.name, w.description, w.author, w.created_at, w.updated_at};
}

json::Value summary_to_value(const WorkflowSummary& s) {
  json::Value v;
  v.set("name", json::Value(s.name));
  v.set("description", json::Value(s.description));
  v.set("author", json::Value(s.author));
  v.set("created_at", json::Value(s.created_at));
  v.set("updated_at", json::Value(s.updated_at));
  return v;
}

}  // namespace brindlecrest::proto::codec
