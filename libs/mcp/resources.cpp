/*
 * Turns a resource URI into one text document. The URI's prefix picks a row of a fixed table, the
 * rest of it is the id, and the id is checked before any builder gets it. Each builder returns a
 * JSON document or an error text, and success has a single way out: the document is written as
 * indented JSON, fenced and wrapped as the contents of a read result. The store is opened anew for
 * each read, so nothing is kept between calls.
 */
#include "mcp/resources.hpp"

#include <array>
#include <string_view>

#include "mcp/fence.hpp"
#include "mcp/macro_tools.hpp"
#include "mcp/args.hpp"
#include "mcp/profile_tools.hpp"
#include "mcp/protocol.hpp"
#include "mcp/workflow_tools.hpp"
#include "platform/app_paths.hpp"
#include "storage/run_event.hpp"
#include "platform/path_component.hpp"
#include "storage/browser_endpoints.hpp"
#include "storage/cookie_repo.hpp"
#include "app/profile_catalog.hpp"

namespace brindlecrest::mcp::resources {

namespace json = core::json;

namespace {

// A new scheme needs a row in kPrefixes, a case in read_resource and a line in
// list_resource_templates; without the row no URI can reach it.
enum class Scheme { Profile, Session, Workflow, Run, Page, Macro };

// The field is the name handed to the id check along with the id, so that a refusal can be put in
// terms of the parameter concerned.
struct Prefix {
  std::string_view prefix;
  std::string_view field;
  Scheme scheme;
};

constexpr std::array kPrefixes = {
    Prefix{"profile://", "profile_id", Scheme::Profile},  Prefix{"session://", "profile_id", Scheme::Session},
    Prefix{"workflow://", "workflow_id", Scheme::Workflow}, Prefix{"workflow-run://", "run_id", Scheme::Run},
    Prefix{"page://", "profile_id", Scheme::Page},         Prefix{"macro://", "macro_id", Scheme::Macro},
};

// What a read sends: the document as fenced text, not bare JSON.
constexpr std::string_view kReadMimeType = "text/plain";

// Announces the same MIME type that read_resource sends, so the listing and the read cannot
// disagree.
json::Value entry(std::string_view uri_template, std::string_view name, std::string_view description) {
  return json::Value::object({{"uriTemplate", uri_template},
                              {"name", name},
                              {"description", description},
                              {"mimeType", kReadMimeType}});
}

using Doc = core::Result<json::Value, ResourceError>;

// Doc is the very type read_resource returns, so a builder's error can be passed on to the caller
// unchanged.
Doc err(std::string text) { return core::Err(ResourceError{std::move(text)}); }

Doc profile_doc(const storage::Database& db, const std::string& id) {
  auto record = app::ProfileCatalog(db).get(id);
  if (!record) return err("Profile '" + id + "' not found: " + record.error().display());
  return tools::profile_for_assistant(*record);
}

// A profile without saved state gets a normal document with status "idle", not an error. Cookies
// are told only as a count.
Doc session_doc(const storage::Database& db, const std::string& id) {
  auto state = storage::CookieRepository(db).load_session_state(id);
  if (!state)
    return json::Value::object(
        {{"profile_id", id}, {"status", "idle"}, {"message", "No active session state persisted yet"}});
  // Only the keys of local storage are copied; the values stay behind, so a stored value does not
  // leave with this document.
  json::Value keys = json::Value::empty_array();
  for (const auto& [k, v] : state->local_storage) keys.push_back(k);
  return json::Value::object({{"profile_id", id},
                              {"cookies_count", static_cast<std::uint64_t>(state->cookies.size())},
                              {"local_storage_keys", std::move(keys)},
                              {"updated_at", state->updated_at}});
}

// What the store knows of the profile's page: its start address and whether the desktop has
// published a running browser for it. No browser is asked, so no live address or title is told.
Doc page_doc(const storage::Database& db, const std::string& id) {
  // Fails in no branch: whatever cannot be read is told inside the document, which is why the
  // members are set one by one.
  json::Value doc = json::Value::object({{"profile_id", id}});
  auto record = app::ProfileCatalog(db).get(id);
  // Unlike profile_doc, a profile that cannot be read is no error here; its start_url is null and
  // the browser lookup still goes on.
  doc.set("start_url", record ? json::Value(record->start_url) : json::Value(nullptr));
  // Three outcomes: a failed lookup is "unknown" with its cause, an entry with a pid is "running",
  // and no entry, or one without a pid, is "not_running". The failure has to be tested first,
  // since the next test looks inside the result.
  auto endpoint = storage::browser_endpoints::lookup(db, id);
  if (!endpoint) {
    doc.set("status", "unknown");
    doc.set("error", "Failed to read the running browsers of Brindlecrest Desktop: " + endpoint.error().display());
  } else if (*endpoint && (*endpoint)->pid) {
    doc.set("status", "running");
    if ((*endpoint)->driver) doc.set("driver", *(*endpoint)->driver);
  } else {
    doc.set("status", "not_running");
  }
  return doc;
}

Doc workflow_doc(const app::RunService& runs, const std::string& id) {
  auto stored = runs.get_workflow(id);
  if (!stored) return err("Workflow '" + id + "' not found: " + stored.error().display());
  return tools::workflow_document(*stored);
}

// All or nothing: the summary, events, artifacts and steps are read in turn, and the first failure
// replaces the whole document with its error text.
Doc run_doc(const app::RunService& runs, const std::string& id, const std::filesystem::path& data_dir) {
  auto summary = runs.get_run_summary(id);
  if (!summary) return err(summary.error().display());
  // The limit at which fenced text is cut is passed along too, so the events are read under a
  // bound tied to the text they end up in.
  auto events = tools::first_run_events(runs, id, 50, kMaxFencedChars);
  if (!events) return err(events.error().display());
  auto artifacts = runs.list_artifacts(id);
  if (!artifacts) return err(artifacts.error().display());
  json::Value ev = json::Value::empty_array();
  for (const auto& e : *events) ev.push_back(e.to_value());
  json::Value art = json::Value::empty_array();
  for (const auto& a : *artifacts)
    art.push_back(json::Value::object({{"artifact_id", a.artifact_id},
                                       {"run_id", a.run_id},
                                       {"step_id", a.step_id},
                                       {"kind", a.kind},
                                       {"filename", a.filename},
                                       {"relative_path", a.relative_path},
                                       {"size_bytes", a.size_bytes},
                                       {"content_hash", a.content_hash},
                                       {"created_at", a.created_at}}));
  // A successful value must hold both "steps" and "truncated": the pointers from find are
  // dereferenced directly below, and the two members are moved out under the names "steps" and
  // "steps_truncated".
  auto steps = tools::run_steps_value(runs, id);
  if (!steps) return err(steps.error().display());
  return json::Value::object({{"summary", tools::run_summary_value(*summary, data_dir)},
                              {"events", std::move(ev)},
                              {"artifacts", std::move(art)},
                              {"steps", std::move(*steps->find("steps"))},
                              {"steps_truncated", std::move(*steps->find("truncated"))}});
}

}  // namespace

// The name in braces matches the field of the same scheme in kPrefixes; change the two together.
std::vector<json::Value> list_resource_templates() {
  return {
      entry("profile://{profile_id}", "Browser Profile Context",
            "Anti-detect browser profile configuration, proxy, fingerprint, and tags."),
      entry("session://{profile_id}", "Profile Session State",
            "Browser session state, cookies summary, and local storage state."),
      entry("workflow://{workflow_id}", "Workflow Definition AST",
            "Pure semantic AST workflow graph, node contracts, parameters, and canonical checksum."),
      entry("workflow-run://{run_id}", "Workflow Run Execution Record",
            "Execution status, step telemetry events, and generated run artifacts."),
      entry("page://{profile_id}", "Active Browser Page Context",
            "Current active browser page URL, title, and DOM inspection metadata."),
      entry("macro://{macro_id}", "Recorded Macro Sequence",
            "Macro actions sequence, target definitions, and health quality diagnostics."),
  };
}

core::Result<json::Value, ResourceError> read_resource(const std::filesystem::path& data_dir, const std::string& uri) {
  auto db = tools::open_db(data_dir);
  if (!db) return err(db.error().text);
  const Prefix* match = nullptr;
  // The loop runs on after a hit, which is harmless as at most one prefix can fit.
  for (const auto& p : kPrefixes)
    if (uri.starts_with(p.prefix)) match = &p;
  if (!match) return err("Unknown or unsupported resource URI: " + uri);
  const std::string id = uri.substr(match->prefix.size());
  // Must come before the switch: the id goes on to code that works with the artifacts directory
  // and the data folder. A URI that ends at its prefix gives an empty id, which is put to this
  // check as well.
  if (auto ok = platform::validate_path_component(id, match->field); !ok)
    return err("Artifact sandbox violation: " + ok.error().display());
  // Starts as an error with an empty text, which each case below replaces.
  Doc doc = err({});
  switch (match->scheme) {
    case Scheme::Profile: doc = profile_doc(*db, id); break;
    case Scheme::Session: doc = session_doc(*db, id); break;
    case Scheme::Page: doc = page_doc(*db, id); break;
    case Scheme::Workflow:
    // Both schemes need the same service over the store and the artifacts directory, so they share
    // a case and part only in the builder.
    case Scheme::Run: {
      const app::RunService runs(*db, platform::AppPaths(data_dir).artifacts_dir());
      doc = match->scheme == Scheme::Workflow ? workflow_doc(runs, id) : run_doc(runs, id, data_dir);
      break;
    }
    case Scheme::Macro: doc = tools::macro_document(data_dir, id); break;
  }
  // Errors leave here, before the fence; only documents are wrapped.
  if (!doc) return doc;
  // Stored data reaches the assistant fenced, so that text kept in a profile cannot pose as
  // instructions.
  std::string text = fence(uri, json::write_pretty(*doc));
  return json::Value::object({{"contents", json::Value::array({json::Value::object(
                                               {{"mimeType", kReadMimeType}, {"text", std::move(text)}, {"uri", uri}})})}});
}

}  // namespace brindlecrest::mcp::resources
