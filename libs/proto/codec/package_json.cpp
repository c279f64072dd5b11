/*
 * Export takes its workflow by value, so setting the checksum changes only the copy being written;
 * import simply parses the text.
 */
#include "proto/codec/package_json.hpp"

#include <utility>

#include "proto/codec/workflow_text.hpp"

namespace brindlecrest::proto::codec {

std::string export_package(WorkflowDefinition workflow) {
  workflow.update_checksum();
  return workflow_to_json_pretty(workflow);
}

core::Result<WorkflowDefinition, core::json::JsonError> read_package(std::string_view text) {
  return workflow_from_json(text);
}

}  // namespace brindlecrest::proto::codec
