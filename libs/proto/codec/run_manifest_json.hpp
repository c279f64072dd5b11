#pragma once

// The manifest stored with a new run: which workflows it executes, by content hash and
// schema version, and the capabilities their nodes need.

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "proto/capability.hpp"
#include "proto/id.hpp"

namespace brindlecrest::proto::codec {

struct ExecutionManifestEntry {
  WorkflowId workflow_id;
  ContentHash content_hash;
  std::uint32_t schema_version = 0;
  CapabilitySet required_capabilities;
  friend bool operator==(const ExecutionManifestEntry&, const ExecutionManifestEntry&) = default;
};

struct ExecutionManifest {
  ExecutionManifestEntry root_workflow;
  std::vector<ExecutionManifestEntry> dependencies;
  friend bool operator==(const ExecutionManifest&, const ExecutionManifest&) = default;
};

void append_manifest_entry(std::string& out, const ExecutionManifestEntry& entry);
// Compact text. Writing cannot fail.
std::string manifest_to_text(const ExecutionManifest& manifest);

}  // namespace brindlecrest::proto::codec
