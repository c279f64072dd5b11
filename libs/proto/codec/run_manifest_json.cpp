#include "proto/codec/run_manifest_json.hpp"

#include "core/json/value.hpp"

namespace brindlecrest::proto::codec {

namespace json = core::json;

namespace {

void append_scope(std::string& out, const NavigationScope& scope) {
  if (std::holds_alternative<NavigationScope::LocalhostOnly>(scope.value)) {
    json::append_string(out, "LocalhostOnly");
  } else if (std::holds_alternative<NavigationScope::Unrestricted>(scope.value)) {
    json::append_string(out, "Unrestricted");
  } else {
    const auto& domains = std::get<NavigationScope::TestDomains>(scope.value).domains;
    out += "{\"TestDomains\":[";
    for (std::size_t i = 0; i < domains.size(); ++i) {
      if (i) out += ',';
      json::append_string(out, domains[i]);
    }
    out += "]}";
  }
}

}  // namespace

void append_capability(std::string& out, const Capability& capability) {
  if (std::holds_alternative<Capability::EvaluateScript>(capability.value)) {
    json::append_string(out, "EvaluateScript");
  } else if (std::holds_alternative<Capability::FullPageScreenshot>(capability.value)) {
    json::append_string(out, "FullPageScreenshot");
  } else {
    out += "{\"Navigate\":";
    append_scope(out, std::get<Capability::Navigate>(capability.value).scope);
    out += '}';
  }
}

void append_manifest_entry(std::string& out, const ExecutionManifestEntry& entry) {
  out += "{\"workflow_id\":";
  json::append_string(out, entry.workflow_id.view());
  out += ",\"content_hash\":";
  json::append_string(out, entry.content_hash.view());
  out += ",\"schema_version\":";
  json::append_u64(out, entry.schema_version);
  out += ",\"required_capabilities\":[";
  bool first = true;
  for (const auto& c : entry.required_capabilities) {
    if (!first) out += ',';
    first = false;
    append_capability(out, c);
  }
  out += "]}";
}

core::Result<std::string, std::string> manifest_to_text(const ExecutionManifest& manifest) {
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
