/*
 * Reads, writes, bundles and checks stored workflows, with the RunService methods near the end
 * mostly forwarding to free functions that take the shared state. A row read from the store is
 * parsed again and its content hash computed anew, and saves and additions read the row back
 * before answering. To check a stored workflow, the workflows it calls are first gathered into a
 * bundle, which is then compiled under a capability grant. The recorded origin decides that grant
 * unless the caller passes one. Import runs its checks first and stores only what passes.
 */
#include "app/workflow_store.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "browser/workflow/executor.hpp"
#include "core/json/value.hpp"
#include "proto/codec/package_json.hpp"
#include "proto/codec/workflow_json.hpp"
#include "proto/codec/workflow_text.hpp"
#include "proto/secret_parameters.hpp"

namespace brindlecrest::app {

namespace {

WorkflowMetadata metadata_of(const proto::WorkflowDefinition& d) {
  return WorkflowMetadata{d.name, d.description, d.author, d.created_at, d.updated_at};
}

// The hash comes from the parsed definition, not from a checksum field in the row, so later pin
// comparisons are made against the content itself. A row whose JSON does not parse becomes a
// storage serialization error.
RunResult<StoredWorkflow> parse_stored(const storage::StoredWorkflow& row) {
  auto definition = proto::codec::workflow_from_json(row.json_content);
  if (!definition)
    return core::Err(RunServiceError(storage::StorageError::serialization(definition.error().display())));
  StoredWorkflow out;
  out.origin = parse_origin(row.origin);
  out.content_hash = definition->content_hash();
  out.metadata = metadata_of(*definition);
  // Moved last, because the hash and the metadata above are still read from it.
  out.definition = std::move(definition).value();
  return out;
}

ExecutionManifestEntry manifest_entry(const proto::WorkflowDefinition& d) {
  return ExecutionManifestEntry{d.id, proto::ContentHash(d.content_hash()), d.schema_version, required_capabilities(d)};
}

// The calls a workflow makes, in node order: the called id and the pinned hash, if any.
std::vector<std::pair<std::string, std::optional<std::string>>> calls_of(const proto::WorkflowDefinition& d) {
  std::vector<std::pair<std::string, std::optional<std::string>>> out;
  for (const auto& node : d.nodes) {
    if (const auto* call = node.kind.get_if<proto::NodeKind::WorkflowCall>()) {
      // Left empty for a call without a pin, which makes bundle_for accept whatever content is
      // stored under the id.
      std::optional<std::string> pinned;
      if (call->workflow_ref.content_hash) pinned = call->workflow_ref.content_hash->text();
      out.emplace_back(call->workflow_ref.workflow_id.text(), std::move(pinned));
    }
  }
  return out;
}

}  // namespace

// These texts are written to the store and read back by parse_origin, so changing one changes how
// existing rows are understood.
std::string_view origin_text(WorkflowOrigin origin) {
  switch (origin) {
    case WorkflowOrigin::User: return "user";
    case WorkflowOrigin::Imported: return "imported";
    case WorkflowOrigin::Agent: return "agent";
    case WorkflowOrigin::ToolServer: return "tool_server";
  }
  // Reached only by a value outside the enumerators; it gets the same text as an import and so no
  // wider grant.
  return "imported";
}

// The match is exact and anything unknown counts as imported: "agent" gives Agent, while "User" or
// an empty text gives Imported. An unreadable origin therefore leads to the restricted grant in
// grant_for, never to the unrestricted one.
WorkflowOrigin parse_origin(std::string_view text) {
  for (auto o : {WorkflowOrigin::User, WorkflowOrigin::Agent, WorkflowOrigin::ToolServer})
    if (text == origin_text(o)) return o;
  return WorkflowOrigin::Imported;
}

// Only the user's own workflows run unrestricted. Agent and ToolServer get the same restricted
// grant as Imported, and so would an origin added later.
proto::CapabilityGrant grant_for(WorkflowOrigin origin) {
  return origin == WorkflowOrigin::User ? proto::CapabilityGrant::unrestricted() : proto::CapabilityGrant::restricted();
}

// Refused before reading: a huge text costs memory and time however it is built.
RunResult<void> check_package_size(std::string_view text) {
  // The limit is inclusive: a text of exactly kMaxPackageBytes passes, one byte more is refused.
  if (text.size() <= kMaxPackageBytes) return core::Ok;
  return core::Err(RunServiceError::validation("Workflow package is too large: " + std::to_string(text.size()) +
                                               " bytes, the limit is " + std::to_string(kMaxPackageBytes)));
}

// Shared by compile_bundle and the package import, so an import is measured against the same node
// and edge limits as a later compile.
proto::CompileLimits run_compile_limits() { return proto::CompileLimits{500, 1000, 2000, 4000, 3}; }

RunResult<void> validate_workflow_ids(const proto::WorkflowDefinition& definition) {
  auto r = definition.validate();
  if (!r) return core::Err(RunServiceError::validation(r.error().display()));
  return core::Ok;
}

// Looks at this definition's own nodes only and does not follow calls. Each called workflow has a
// manifest entry of its own, where its needs are listed. Node kinds not tested here add nothing,
// and a screenshot counts only in full-page mode.
proto::CapabilitySet required_capabilities(const proto::WorkflowDefinition& definition) {
  proto::CapabilitySet out;
  for (const auto& node : definition.nodes) {
    if (const auto* nav = node.kind.get_if<proto::NodeKind::Navigate>()) {
      const std::string_view url = nav->url;
      const bool local =
          url.size() >= 16 && (url.starts_with("http://localhost") || url.starts_with("http://127.0.0.1"));
      out.insert(proto::Capability::navigate(local ? proto::NavigationScope::localhost_only()
                                                   : proto::NavigationScope::unrestricted()));
    } else if (const auto* shot = node.kind.get_if<proto::NodeKind::Screenshot>()) {
      if (shot->mode == proto::ScreenshotMode::FullPage) out.insert(proto::Capability::full_page_screenshot());
    } else if (node.kind.get_if<proto::NodeKind::Evaluate>()) {
      out.insert(proto::Capability::evaluate_script());
    }
  }
  return out;
}

// The compile is given the grant's capabilities and the shared limits, and its failure is reported
// as a compilation error. The manifest is built only after it succeeds, with one entry for the
// root and one for each dependency in the bundle.
RunResult<ValidatedWorkflow> compile_bundle(const proto::WorkflowBundle& bundle, const proto::CapabilityGrant& grant) {
  auto compiled = bundle.compile(run_compile_limits(), grant.capabilities);
  if (!compiled) return core::Err(RunServiceError::compilation(compiled.error().display()));
  ValidatedWorkflow out{std::move(compiled).value(), {}};
  out.manifest.root_workflow = manifest_entry(bundle.root);
  for (const auto& [id, definition] : bundle.dependencies)
    out.manifest.dependencies.push_back(manifest_entry(definition));
  // Sorting by id text makes the manifest's order independent of how the bundle's container
  // iterates: ids "b" and "a" are listed as "a", "b".
  std::sort(out.manifest.dependencies.begin(), out.manifest.dependencies.end(),
            [](const auto& a, const auto& b) { return a.workflow_id.text() < b.workflow_id.text(); });
  return out;
}

// Checks a definition that need not be stored. The dependencies are empty, so nothing is looked up
// in the store for the calls it makes; validate_workflow gathers them first.
RunResult<ValidatedWorkflow> validate_workflow_graph(const proto::WorkflowDefinition& definition,
                                                     const proto::CapabilityGrant& grant) {
  return compile_bundle(proto::WorkflowBundle{definition, {}}, grant);
}

namespace {

// Works on its own copy, so the caller's bundle keeps its node data. Of that data only the label
// and a true disabled flag survive: a node labelled "Login" that is enabled ends with just
// {"label": "Login"}.
proto::WorkflowDefinition kept_form(proto::WorkflowDefinition d) {
  for (auto& node : d.nodes) {
    // Both values are taken out before the reset below clears the data.
    auto label = node.label();
    const bool disabled = node.disabled();
    node.data.reset();
    // A node with neither value keeps no data at all, rather than an empty object.
    if (!label && !disabled) continue;
    core::json::Object data;
    if (label) data.insert_or_assign("label", core::json::Value(std::move(*label)));
    if (disabled) data.insert_or_assign("disabled", core::json::Value(true));
    node.data = core::json::Value(std::move(data));
  }
  return d;
}

}  // namespace

// Writes a JSON array with the root first and the called workflows after it, the form
// read_kept_workflows takes back. A bundle without dependencies gives an array of one.
std::string kept_workflows_text(const proto::WorkflowBundle& bundle) {
  std::string out = "[" + proto::codec::serialize_workflow(kept_form(bundle.root));
  for (const auto& [id, definition] : bundle.dependencies) {
    proto::WorkflowDefinition called = kept_form(definition);
    called.id = id;  // the id its calls name, which the journal's steps belong to
    out += "," + proto::codec::serialize_workflow(called);
  }
  return out + "]";
}

// All or nothing: one item that is not a workflow voids the whole text, so a caller never gets a
// partial list. An empty array is valid and gives an empty vector, distinct from nullopt.
std::optional<std::vector<proto::WorkflowDefinition>> read_kept_workflows(std::string_view text) {
  auto value = core::json::parse(text);
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<proto::WorkflowDefinition> out;
  for (const auto& item : value->array_items()) {
    auto definition = proto::codec::workflow_from_value(item);
    if (!definition) return std::nullopt;
    out.push_back(std::move(definition).value());
  }
  return out;
}

// Flattens the workflows in the order given, each with its nodes in their own order: workflows of
// 3 and 2 nodes give 5 steps, the first 3 from the first workflow. Disabled nodes are listed too,
// with their flag set.
std::vector<RunStep> run_steps_of(const std::vector<proto::WorkflowDefinition>& workflows) {
  std::vector<RunStep> out;
  for (const auto& w : workflows) {
    for (const auto& node : w.nodes) {
      out.push_back(RunStep{node.id.text(), w.id.text(), std::string(browser::workflow::node_type_name(node.kind.type())),
                            node.label(), node.disabled()});
    }
  }
  return out;
}

namespace workflow_store {

RunResult<StoredWorkflow> get_workflow(const RunService::Shared& s, std::string_view id) {
  auto row = s.workflows.get_workflow_json(id);
  if (!row) return core::Err(RunServiceError(row.error()));
  return parse_stored(*row);
}

namespace {

// The stored form: the metadata's texts and times, and the checksum set to the content hash.
std::string stored_document(proto::WorkflowDefinition& definition, const WorkflowMetadata& metadata) {
  // Taken from the definition as it was passed in, before the metadata is written over it. The
  // caller's object is changed in place, but its id is left alone, which the callers use for
  // reading the row back.
  const std::string hash = definition.content_hash();
  definition.name = metadata.name;
  definition.description = metadata.description;
  definition.author = metadata.author;
  definition.created_at = metadata.created_at;
  definition.updated_at = metadata.updated_at;
  definition.checksum = hash;
  return proto::codec::serialize_workflow(definition);
}

}  // namespace

RunResult<StoredWorkflow> save_workflow(const RunService::Shared& s, proto::WorkflowDefinition definition,
                                        const WorkflowMetadata& metadata, WorkflowOrigin origin,
                                        std::optional<std::string> edited_from) {
  auto saved = s.workflows.save_workflow(stored_document(definition, metadata), origin_text(origin), edited_from);
  if (!saved) return core::Err(RunServiceError(saved.error()));
  // What the store kept: an existing row keeps its creation time, empty times were filled.
  return get_workflow(s, definition.id.text());
}

RunResult<std::optional<StoredWorkflow>> add_workflow(const RunService::Shared& s, proto::WorkflowDefinition definition,
                                                      const WorkflowMetadata& metadata, WorkflowOrigin origin) {
  auto added = s.workflows.insert_workflow(stored_document(definition, metadata), origin_text(origin));
  if (!added) return core::Err(RunServiceError(added.error()));
  // An empty optional inside a success means the id was taken already; a store failure is an error
  // instead, so callers must test both levels.
  if (!*added) return std::optional<StoredWorkflow>();
  auto stored = get_workflow(s, definition.id.text());
  if (!stored) return core::Err(stored.error());
  return std::optional<StoredWorkflow>(std::move(*stored));
}

RunResult<std::vector<StoredWorkflow>> list_workflows(const RunService::Shared& s) {
  auto rows = s.workflows.list_workflows();
  if (!rows) return core::Err(RunServiceError(rows.error()));
  std::vector<StoredWorkflow> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) {
    auto w = parse_stored(row);
    // One row that does not parse fails the whole listing instead of being left out silently.
    if (!w) return core::Err(w.error());
    out.push_back(std::move(w).value());
  }
  return out;
}

RunResult<proto::WorkflowBundle> bundle_for(const RunService::Shared& s, proto::WorkflowDefinition root,
                                            bool* all_user, bool skip_missing) {
  // Starts true and can only be lowered during the walk. The root's own origin is not considered
  // here, since the root may not be stored; load_workflow_bundle adds it.
  if (all_user) *all_user = true;
  // Copied out before the root is moved into the bundle.
  const std::string root_id = root.id.text();
  proto::WorkflowBundle bundle{std::move(root), {}};
  std::set<std::string> visited{root_id};
  // An explicit stack walks the calls depth first, latest call first: if the root calls A then B,
  // B and all it calls are loaded before A.
  std::vector<std::pair<std::string, std::optional<std::string>>> stack = calls_of(bundle.root);
  while (!stack.empty()) {
    auto [id, pinned] = std::move(stack.back());
    stack.pop_back();
    // Must come before the visited test: the root's id is in that set from the start, so a call
    // back to it would be skipped as already seen. With root R calling A and A calling R, the
    // second R is refused here.
    if (id == root_id)
      return core::Err(
          RunServiceError::compilation("Direct cycle detected: root workflow '" + root_id + "' references itself"));
    // A workflow reached by several paths is loaded once: if A and B both call C, the second C
    // ends here. This also makes the walk finish when called workflows form a loop among
    // themselves.
    if (!visited.insert(id).second) continue;
    auto called = get_workflow(s, id);
    // Only a missing row may be skipped. Any other failure, such as a row that does not parse,
    // still ends the walk with an error even with skip_missing.
    if (!called && skip_missing && called.error().kind == RunServiceError::Kind::Storage &&
        called.error().storage.kind == storage::StorageError::Kind::WorkflowNotFound)
      continue;
    if (!called) return core::Err(called.error());
    if (all_user && called->origin != WorkflowOrigin::User) *all_user = false;
    if (pinned && *pinned != called->content_hash)
      return core::Err(RunServiceError::compilation("Workflow '" + id + "' content hash mismatch: expected " + *pinned +
                                                    ", got " + called->content_hash));
    for (auto& call : calls_of(called->definition)) {
      // Tested before pushing, because this id is already in the visited set and would be passed
      // over once popped.
      if (call.first == id)
        return core::Err(RunServiceError::compilation("Cycle detected: workflow '" + id + "' references itself"));
      stack.push_back(std::move(call));
    }
    // Keyed by the id the call named. The move is last because the origin, hash and calls are read
    // from the loaded workflow before it.
    bundle.dependencies.emplace(proto::WorkflowId(id), std::move(called->definition));
  }
  return bundle;
}

RunResult<proto::WorkflowBundle> load_workflow_bundle(const RunService::Shared& s, std::string_view root_id,
                                                      bool* all_user) {
  auto root = get_workflow(s, root_id);
  if (!root) return core::Err(root.error());
  // Only the definition is moved out, so the root's origin can still be read on the next line.
  auto bundle = bundle_for(s, std::move(root->definition), all_user);
  if (bundle && all_user && root->origin != WorkflowOrigin::User) *all_user = false;
  return bundle;
}

}  // namespace workflow_store

RunResult<StoredWorkflow> RunService::get_workflow(std::string_view id) const {
  return workflow_store::get_workflow(*shared_, id);
}

RunResult<StoredWorkflow> RunService::save_workflow(proto::WorkflowDefinition definition,
                                                    const WorkflowMetadata& metadata, WorkflowOrigin origin,
                                                    std::optional<std::string> edited_from) const {
  return workflow_store::save_workflow(*shared_, std::move(definition), metadata, origin, std::move(edited_from));
}

RunResult<std::optional<StoredWorkflow>> RunService::add_workflow(proto::WorkflowDefinition definition,
                                                                 const WorkflowMetadata& metadata,
                                                                 WorkflowOrigin origin) const {
  return workflow_store::add_workflow(*shared_, std::move(definition), metadata, origin);
}

RunResult<std::vector<StoredWorkflow>> RunService::list_workflows() const {
  return workflow_store::list_workflows(*shared_);
}

RunResult<void> RunService::delete_workflow(std::string_view id) const {
  auto r = shared_->workflows.delete_workflow(id);
  if (!r) return core::Err(RunServiceError(r.error()));
  return core::Ok;
}

RunResult<proto::WorkflowBundle> RunService::load_workflow_bundle(std::string_view root_id) const {
  return workflow_store::load_workflow_bundle(*shared_, root_id);
}

RunResult<proto::WorkflowBundle> RunService::bundle_for(proto::WorkflowDefinition root) const {
  return workflow_store::bundle_for(*shared_, std::move(root));
}

// Here the caller decides the grant, and the stored origins play no part.
RunResult<ValidatedWorkflow> RunService::validate_workflow(std::string_view id,
                                                           const proto::CapabilityGrant& grant) const {
  auto bundle = load_workflow_bundle(id);
  if (!bundle) return core::Err(bundle.error());
  return compile_bundle(*bundle, grant);
}

// Derives the grant from the origins of the root and everything it calls. One workflow that is not
// the user's own is enough: a user's root calling an imported helper is compiled as a whole under
// the restricted grant.
RunResult<ValidatedWorkflow> RunService::validate_workflow(std::string_view id) const {
  bool all_user = true;
  auto bundle = workflow_store::load_workflow_bundle(*shared_, id, &all_user);
  if (!bundle) return core::Err(bundle.error());
  return compile_bundle(*bundle, grant_for(all_user ? WorkflowOrigin::User : WorkflowOrigin::Imported));
}

// Packs this one workflow; the ones it calls are not gathered and need packages of their own.
RunResult<std::string> RunService::export_workflow_package(std::string_view id) const {
  auto stored = get_workflow(id);
  if (!stored) return core::Err(stored.error());
  return proto::codec::export_package(std::move(stored->definition));
}

RunResult<StoredWorkflow> RunService::import_workflow_package(std::string_view text) const {
  RETURN_IF_ERROR(check_package_size(text));
  auto definition = proto::codec::read_package(text);
  if (!definition) return core::Err(RunServiceError::validation(definition.error().display()));
  // Compared before anything in the definition is changed, as dropping secret values later may
  // alter the hash. A package with an empty checksum skips the comparison.
  if (!definition->checksum.empty() && definition->checksum != definition->content_hash())
    return core::Err(RunServiceError::validation("Workflow package checksum verification failed"));
  RETURN_IF_ERROR(validate_workflow_ids(*definition));
  const auto limits = run_compile_limits();
  // Counts equal to the limits pass. Checking here refuses an oversized package before the store
  // is searched for cycles.
  if (definition->nodes.size() > limits.max_nodes_per_workflow || definition->edges.size() > limits.max_edges_per_workflow)
    return core::Err(RunServiceError::validation(
        "Workflow package has " + std::to_string(definition->nodes.size()) + " nodes and " +
        std::to_string(definition->edges.size()) + " edges, the limits are " +
        std::to_string(limits.max_nodes_per_workflow) + " and " + std::to_string(limits.max_edges_per_workflow)));
  // The checksum only shows the text is whole, not who wrote it. Script steps come in as they
  // are: stored as imported, the workflow is refused the grant to evaluate them until the user
  // saves it as their own.
  // A call back to this workflow through the stored ones would loop at run time; workflows
  // not stored yet are imported from packages of their own later.
  if (auto cycle = workflow_store::bundle_for(*shared_, *definition, nullptr, true); !cycle)
    return core::Err(RunServiceError::validation(cycle.error().display()));
  // A package may carry passwords or tokens as parameter defaults; they are not stored.
  proto::drop_secret_values(*definition);
  // Set again because the definition may no longer match the checksum it arrived with.
  definition->update_checksum();
  const WorkflowMetadata metadata = metadata_of(*definition);
  // The origin is fixed to Imported whatever the package says, which is what holds it to the
  // restricted grant.
  return save_workflow(std::move(definition).value(), metadata, WorkflowOrigin::Imported);
}

}  // namespace brindlecrest::app
