#pragma once

#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/result.hpp"

namespace brindlecrest::storage {

// The columns the store keeps beside a workflow document.
struct WorkflowFields {
  std::string id;
  std::string name;
  std::string description;
  std::string created_at;
  std::string updated_at;
  std::string checksum;
};

// The workflow document's own reader and writer. The store keeps the document text and its
// columns; it only asks the codec what the document says and to stamp times and the checksum
// into it. Tests may pass a codec of their own.
class WorkflowCodec {
 public:
  virtual ~WorkflowCodec() = default;
  // Reads the document; the error is the reader's.
  virtual core::Result<WorkflowFields, core::json::JsonError> read(std::string_view document) const = 0;
  // The document with its times set to these values and its checksum recomputed from its
  // content, as compact JSON.
  virtual core::Result<std::string, core::json::JsonError> stamp(std::string_view document, std::string_view created_at,
                                                                 std::string_view updated_at) const = 0;
};

// The store's codec for workflow definitions (the automation model's workflow text).
const WorkflowCodec& definition_codec();

// One stored workflow: the document text as saved and its columns.
struct StoredWorkflow {
  WorkflowFields fields;
  std::string json_content;
  // Who saved it last ("user", or the origin that limits its runs).
  std::string origin = "user";
};

}  // namespace brindlecrest::storage
