#pragma once

// Read-only context documents addressed by URI: stored profiles, saved sessions, page
// addresses, workflows, runs and macros.

#include <filesystem>
#include <string>
#include <vector>

#include "core/json/value.hpp"
#include "core/result.hpp"

namespace brindlecrest::mcp::resources {

struct ResourceError {
  std::string text;
  const std::string& display() const { return text; }
};

// The six URI templates ({uriTemplate, name, description, mimeType}), for
// resources/templates/list: each names a family of documents, not one a client can read as
// listed. Pure.
std::vector<core::json::Value> list_resource_templates();
// The read result ({contents: [{mimeType, text, uri}]}). Blocking (store and files).
core::Result<core::json::Value, ResourceError> read_resource(const std::filesystem::path& data_dir,
                                                             const std::string& uri);

}  // namespace brindlecrest::mcp::resources
