#pragma once

// Workflow packages: the pretty document that export hands on and import reads back.

#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/result.hpp"
#include "proto/workflow.hpp"

namespace brindlecrest::proto::codec {

// Sets the checksum to the workflow's content hash, then writes the pretty document.
std::string export_package(WorkflowDefinition workflow);

// Reads the package's document. The checksum and identifiers are not checked here: the
// importer does that on the record and reports its own messages.
core::Result<WorkflowDefinition, core::json::JsonError> read_package(std::string_view text);

}  // namespace brindlecrest::proto::codec
