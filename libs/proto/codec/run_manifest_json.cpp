/*
 * Writes a run manifest as compact JSON, putting the root workflow first and then the dependencies
 * in vector order, all through the same entry writer.
 */
#include "proto/codec/run_manifest_json.hpp"

#include "core/json/value.hpp"

namespace brindlecrest::proto::codec {

namespace json = core::json;

void append_manifest_entry(std::string& out, const ExecutionManifestEntry& entry) {
  out += "{\"workflow_id\":";
  json::append_string(out, entry.workflow_id.view());
  out += ",\"content_hash\":";
  json::append_string(out, entry.content_hash.view());
  out += ",\"schema_version\":";
  json::append_u64(out, entry.schema_version);
  out += ",\"required_capabilities\":";
  // This is already finished JSON, so it is appended raw; append_string would turn the array into
  // a quoted string.
  out += capabilities_to_json(entry.required_capabilities);
  out += '}';
}

std::string manifest_to_text(const ExecutionManifest& manifest) {
  std::string out = "{\"root_workflow\":";
  append_manifest_entry(out, manifest.root_workflow);
  out += ",\"dependencies\":[";
  for (std::size_t i = 0; i < manifest.dependencies.size(); ++i) {
    if (i) out += ',';
    append_manifest_entry(out, manifest.dependencies[i]);
  }
  out += "]}";
  return out;
}

}  // namespace brindlecrest::proto::codec
