/*
 * Reads a definition from JSON text through DefinitionForm, which settles the lenient version and
 * older nodes before the model is filled, and writes the model back directly as compact or
 * indented text.
 */
#include "proto/codec/workflow_text.hpp"

#include <utility>

#include "proto/codec/workflow_forms.hpp"

namespace brindlecrest::proto::codec {

namespace json = core::json;

core::Result<WorkflowDefinition, json::JsonError> workflow_from_json(std::string_view text) {
  ASSIGN_OR_RETURN(DefinitionForm form, json::from_text<DefinitionForm>(text));
  return std::move(form).into_definition();
}

std::string serialize_workflow(const WorkflowDefinition& workflow) { return json::write_text(workflow); }

std::string workflow_to_json_pretty(const WorkflowDefinition& workflow) { return json::write_pretty_text(workflow); }

}  // namespace brindlecrest::proto::codec
