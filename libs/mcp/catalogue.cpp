#include "mcp/catalogue.hpp"

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "app/profile_fields.hpp"
#include "mcp/args.hpp"
#include "mcp/page_tools.hpp"
#include "mcp/protocol.hpp"

namespace brindlecrest::mcp::tools {

namespace {

namespace json = core::json;
using Prop = std::pair<std::string_view, json::Value>;

json::Value prop(std::string_view type, std::string_view description) {
  return json::Value::object({{"type", type}, {"description", description}});
}

json::Value with(json::Value p, std::string_view key, json::Value v) {
  p.set(std::string(key), std::move(v));
  return p;
}

json::Value tool(std::string_view name, std::string_view description, std::initializer_list<Prop> props,
                 std::initializer_list<std::string_view> required = {}) {
  json::Value properties = json::Value::empty_object();
  for (const auto& [k, v] : props) properties.set(std::string(k), v);
  json::Value schema = json::Value::object(
      {{"type", "object"}, {"properties", std::move(properties)}, {"additionalProperties", false}});
  if (required.size() != 0) {
    json::Value req = json::Value::empty_array();
    for (auto r : required) req.push_back(r);
    schema.set("required", std::move(req));
  }
  return json::Value::object({{"name", name}, {"description", description}, {"inputSchema", std::move(schema)}});
}

}  // namespace

std::vector<json::Value> list_tools() {
  // Every text argument is bounded (check_text_arguments); the schema says so.
  const auto str_max = [](std::string_view d, std::size_t max) {
    return with(prop("string", d), "maxLength", static_cast<std::uint64_t>(max));
  };
  const auto str = [&](std::string_view d) { return str_max(d, kMaxTextArgumentChars); };
  const auto target_profile = str("Target profile ID");
  const auto run_id = str("Unique Run ID");
  const auto workflow = prop("object", "WorkflowDefinition JSON object");
  const auto sequence = prop("object", "MacroSequence JSON object");
  std::vector<json::Value> out;
  out.reserve(23);
  out.push_back(tool("brindlecrest_profile_list", "List all browser profiles stored in Brindlecrest local database.", {}));
  out.push_back(tool("brindlecrest_profile_create",
                     "Create a new anti-detect browser profile with fingerprint. The name and group follow the rules of "
                     "Brindlecrest Desktop: no control characters (line breaks included), a name that is not blank "
                     "and not taken by another profile.",
                     {{"group_id", with(str_max("Group name or ID", app::kMaxGroupNameChars), "default", "default")},
                      {"id", str("Unique profile ID")},
                      {"name", str_max("Profile display name", app::kMaxProfileNameChars)}},
                     {"id", "name"}));
  out.push_back(tool("brindlecrest_profile_provision",
                     "Not available through the tool server, and always answers so: Brindlecrest Desktop prepares a "
                     "profile itself when it runs it, and a lease taken and given back within one call would hold "
                     "nothing.",
                     {{"ephemeral", with(prop("boolean", "Whether to provision ephemeral profile"), "default", false)},
                      {"profile_id", str("Profile ID for persistent profile")},
                      {"run_id", str("Run ID owning the lease")},
                      {"seed", prop("integer", "Optional deterministic seed")}}));
  // The lease's holder is named with its generation: a lease is given back only by its run.
  out.push_back(tool("brindlecrest_profile_release",
                     "Release a profile lease that the tool server took. The tool server takes none in this version: "
                     "the leases of Brindlecrest Desktop's runs are given back by the desktop when the run ends, so "
                     "a held lease is refused.",
                     {{"generation", prop("integer", "Monotonic lease generation token")},
                      {"profile_id", str("Profile ID")},
                      {"run_id", str("Run ID holding the lease")}},
                     {"profile_id", "generation", "run_id"}));
  out.push_back(tool("brindlecrest_workflow_list",
                     "List all saved workflow definitions and their canonical SHA-256 hashes.", {}));
  out.push_back(tool("brindlecrest_workflow_get", "Get a workflow definition record and metadata by ID.",
                     {{"workflow_id", str("Unique workflow ID")}}, {"workflow_id"}));
  out.push_back(tool("brindlecrest_workflow_create",
                     "Save a new pure AST workflow definition and compute its canonical hash. A workflow id that is "
                     "already stored is refused, so that no saved workflow is replaced: give each new workflow an id "
                     "of its own.",
                     {{"description", str("Workflow description")}, {"name", str("Workflow name")}, {"workflow", workflow}},
                     {"workflow", "name"}));
  out.push_back(tool("brindlecrest_workflow_validate",
                     "Validate workflow AST structure, parameters, and canonical checksum.", {{"workflow", workflow}},
                     {"workflow"}));
  out.push_back(tool("brindlecrest_workflow_compile",
                     "Compile workflow DAG, resolve dependencies, check capabilities, and freeze manifest.",
                     {{"workflow_id", str("Target workflow ID")}}, {"workflow_id"}));
  out.push_back(tool("brindlecrest_run_start",
                     "Run a stored workflow on a profile that is running in Brindlecrest Desktop: the desktop executes "
                     "it, and the answer is the run's ID at once. Follow it with brindlecrest_run_status. Refused when "
                     "Brindlecrest Desktop is not running on this data folder, or the profile is not running or busy.",
                     {{"profile_id", str("Profile ID to run the workflow on (running in Brindlecrest Desktop)")},
                      {"workflow_id", str("Target workflow ID")}},
                     {"workflow_id", "profile_id"}));
  out.push_back(tool("brindlecrest_run_status", "Get lightweight status summary of a workflow run.",
                     {{"run_id", run_id}}, {"run_id"}));
  out.push_back(tool("brindlecrest_run_cancel",
                     "Cancel a run that was started through the tool server and still runs in Brindlecrest Desktop. "
                     "Runs started in the desktop itself are cancelled there.",
                     {{"run_id", run_id}}, {"run_id"}));
  out.push_back(tool("brindlecrest_run_result", "Retrieve execution results, events, and artifacts of a workflow run.",
                     {{"run_id", run_id}}, {"run_id"}));
  out.push_back(tool("brindlecrest_browser_inspect",
                     "Read the page a running profile is showing: its URL, title, interactive elements (each with a ref "
                     "and a CSS selector; the ref serves as the selector of brindlecrest_execute_action until the page "
                     "changes), and the start of its visible text. Values the user typed into fields are never "
                     "included. The profile must be running in Brindlecrest Desktop.",
                     {{"profile_id", target_profile}}, {"profile_id"}));
  out.push_back(tool("brindlecrest_diagnostics_run",
                     "Not run by the tool server, and always answers so: it inspects no browser, so it reports no "
                     "anti-detect or compatibility results.",
                     {{"suite", with(str("Diagnostic suite: tier1, canvas, webrtc, navigator"), "default", "tier1")}}));
  out.push_back(tool("brindlecrest_element_find",
                     "Find and rank resilient candidate selectors (test ID, id, role, aria, text, css, xpath) for a target "
                     "element or text on the page.",
                     {{"profile_id", str("Active profile ID")},
                      {"query", str_max("Element description, label text, or selector query", kMaxQueryChars)},
                      {"selector_type_hint", str("Optional selector type: testid, aria, text, css, xpath")}},
                     {"profile_id", "query"}));
  out.push_back(tool("brindlecrest_target_validate",
                     "Validate candidate selectors against the active browser DOM, checking existence, uniqueness, "
                     "interactability, and context match.",
                     {{"profile_id", target_profile},
                      {"target", prop("object", "TargetDefinition or TriSelector JSON object; its selector may be "
                                                "the ref of an element of the last page snapshot (e12)")}},
                     {"profile_id", "target"}));
  out.push_back(tool("brindlecrest_macro_audit",
                     "Audit a recorded macro sequence for fragile selectors, fixed sleeps, missing waits, and compute a "
                     "0-100 quality score.",
                     {{"sequence", sequence}}, {"sequence"}));
  out.push_back(tool("brindlecrest_macro_to_workflow",
                     "Deterministically convert a recorded macro sequence into a canonical AST WorkflowDefinition graph.",
                     {{"name", str("Optional workflow name")}, {"sequence", sequence}}, {"sequence"}));
  out.push_back(tool(
      "brindlecrest_workflow_plan",
      "Synthesize high-level action steps into a fully connected, valid Brindlecrest WorkflowDefinition with canonical "
      "hash.",
      {{"description", str("Workflow description")},
       {"name", str("Workflow name")},
       {"steps", with(prop("array", "Sequential steps: [{ action: "
                                    "'navigate'|'click'|'type'|'wait'|'screenshot'|'scroll'|'reload', target?: "
                                    "string|object, value?: string, delay_ms?: number }]"),
                      "items", json::Value::object({{"type", "object"}}))}},
      {"name", "steps"}));
  out.push_back(tool("brindlecrest_get_page_dom",
                     "Legacy alias of brindlecrest_browser_inspect: the same page snapshot of a running profile.",
                     {{"profile_id", target_profile}}, {"profile_id"}));
  out.push_back(tool("brindlecrest_navigate",
                     "Open an absolute http or https URL in the page of a running profile, wait for the page to settle, "
                     "and return the new page snapshot (same shape as brindlecrest_browser_inspect). URLs with a user "
                     "name or password, and any other scheme, are refused.",
                     {{"profile_id", target_profile}, {"url", str("Absolute http or https URL to open")}},
                     {"profile_id", "url"}));
  json::Value actions = json::Value::array({"click", "type", "hover", "scroll", "wait"});
  const std::string action_text =
      "Perform one action on the page of a running profile and return the page snapshot once the page has settled "
      "(a navigation the action started has loaded). 'click', 'hover' and 'type' take a CSS selector, or the ref of "
      "an element of the last snapshot (e12); 'type' also takes text (at most " +
      std::to_string(kMaxTypedChars) +
      " characters), which replaces the content of the field: up to " + std::to_string(max_typed_chars_per_call()) +
      " characters are typed at a person's pace, a longer text as fast as the page takes it. 'scroll' takes delta_y (a non-zero number of pixels, at most 10000 in either "
      "direction). 'wait' takes ms (1 to " +
      std::to_string(kMaxWaitMs) +
      "). An action that could not end within the 60 s a client waits for a call is refused before it starts, and a "
      "cancelled call stops its input at once. A JavaScript dialog the page opens is closed (dismissed; 'leave this "
      "page?' accepted) and reported with its text under page.dialogs.";
  out.push_back(tool(
      "brindlecrest_execute_action", action_text,
      {{"action_type", with(str("The action to perform"), "enum", std::move(actions))},
       {"delta_y", prop("number", "Vertical scroll distance in pixels, non-zero (scroll)")},
       {"ms", with(with(prop("integer", "Milliseconds to wait (wait)"), "maximum", kMaxWaitMs), "minimum", 1)},
       {"profile_id", target_profile},
       {"selector", str_max("CSS selector of the element, or its ref in the last snapshot such as e12 (click, type, "
                            "hover)",
                            kMaxSelectorChars)},
       {"text", str("Text to type into the element (type)")}},
      {"profile_id", "action_type"}));
  return out;
}

}  // namespace brindlecrest::mcp::tools
